// What a forked child needs to know of the SQLite connections it inherited, to tell which of them
// it may close and which databases it may open itself, and the fork handlers that keep SQLite
// usable in a child.
//
// SQLite keeps one record per process of each database file it has open and of the locks taken on
// it, shared by every connection to that file. A child inherits that record as its parent had it:
// a connection the child opens to the same file joins it, and takes no lock of its own on the
// file while the record says an inherited copy holds one (a copy in write-ahead-log mode always
// does; POSIX locks are not inherited), so the parent, seeing no other user, may checkpoint and
// delete the write-ahead log under it. Closing the inherited copies hands the record back. So
// every database file a connection has open, its main file and each one it ATTACHed, is listed
// with the connection, and before this process opens a database file itself (a connect, an
// ATTACH, a join of a shared cache: the library's VFS, sqlite_vfs.hpp, asks) the inherited
// copies that have it open are closed. Only an idle copy may be closed, and only when no thread of
// its process was inside one of the library's SQLite calls at the fork that made it a copy, as
// that thread may have been halfway through the copy or its file.
//
// A shared in-memory database is no file: a child that connects to one joins the copy it
// inherited, data and all, which works unless a connection of the parent's to it was in a call,
// a transaction or a statement at the fork (share_memory()).
//
// A fork can land between any two steps of another thread. What a child does with the entry of a
// connection it inherited follows from the entry's state, its handle, its mark (a library call on
// the connection under way) and whether any library call was under way at the fork ("busy"):
//
//   entry                      moved there by                         the child, before its open
//   claimed                    a connect, until SQLite names its      ignores it: nothing is open
//                              main file (or opens in memory)
//   open, no handle, marked    that connect from then on; a failed    refuses the files listed and
//                              connect, until its close lets go       the memory database named
//   open, handle, marked       a statement; an ATTACH (its file       the same
//                              listed before it opens); a DETACH
//                              (dropped after it); a close, until
//                              the handle is closed
//   open, handle, unmarked     the connection idle                    closes the copy unless busy
//                                                                     or it was in a transaction
//                                                                     or a statement, else
//                                                                     refuses; joins its memory
//                                                                     database unless the latter
//   open, no handle, unmarked  a close, from the handle's close to    refuses the files listed if
//                              the end (busy: the close is a call);   busy; joins the memory
//                              a memory connect before its call       database, which it does not
//                                                                     hold
//   free                       the close's end                        ignores it
//
// The child's own decisions move a copy to deciding (others wait), closed, kept or stuck (refused
// for good). The first call starts SQLite: a fork waits for the start to end, so no child inherits
// SQLite half started; and for another thread's fork, which may hold SQLite's mutexes.
//
// A fork keeps new calls out until it is made. One that finds one of the library's SQLite calls
// under way holds SQLite's process-wide mutexes (its allocator's, its file layer's, its list of
// VFSes) across the fork, in the order SQLite nests them, so a child never starts with one locked
// by a thread it does not have; one that finds none touches nothing of SQLite's. The
// handlers are registered before the program's ordinary static initializers run, so theirs is the
// last "prepare" step of a fork: the host's own handlers, registered later, have run by then.
//
//   auto file = sqlite::OpenFile::claim();          // before a connect
//   sqlite::CallUnderWay call(&file);               // around every SQLite call of the driver
//   file.opened(db);                                // once the connect has its handle
//   if (file.closed_in_child()) ...                 // this process closed the inherited copy
//
// The list takes no lock: a forked child reads it whatever the parent's threads were doing. Only
// the library's own SQLite calls are counted and only its own connections listed; see
// src/sql/README.md for what a host's own SQLite calls mean for its children.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace vesmer::sql::internal::sqlite {

class OpenFile;
struct FileSlot;

// One of the library's SQLite calls under way in this thread, counted while it lasts, on behalf of
// the connection whose files `file` lists (null: none, or none listed yet). The innermost one is
// what the library's VFS reports to: which connection a database file is opened for, and why an
// open was refused.
class CallUnderWay {
 public:
  explicit CallUnderWay(OpenFile* file = nullptr) noexcept;
  ~CallUnderWay();
  CallUnderWay(const CallUnderWay&) = delete;
  CallUnderWay& operator=(const CallUnderWay&) = delete;

  // The innermost call under way in this thread; null outside the library's calls.
  static CallUnderWay* current() noexcept;

  OpenFile* file() const noexcept { return file_; }

  // Notes that opening the database file `file` was refused, and why.
  void refuse(std::string file, std::string why);
  bool refused() const noexcept { return refusal_ != nullptr; }
  // Only once refused().
  const std::string& refused_file() const noexcept { return refusal_->file; }
  const std::string& refusal() const noexcept { return refusal_->why; }

 private:
  struct Refusal {
    std::string file;
    std::string why;
  };

  // Counts this call on the connection's entry by `by` (+1 or -1).
  void mark(int by, std::memory_order order) noexcept;

  OpenFile* file_;
  FileSlot* slot_;  // the connection's entry, marked as in a call while this lasts
  CallUnderWay* outer_;
  std::unique_ptr<Refusal> refusal_;  // made only for a refusal: a call costs no more
};

// The database files one connection holds open, listed for the children forked while it is,
// with the connection's handle: moved, never copied; its end takes the files off the list.
class OpenFile {
 public:
  OpenFile() = default;
  // An entry for a connection to a database file, or to a private in-memory database, before it
  // is opened: listed for children once SQLite names the main file (note_opening()), or once
  // opened() gives the handle where there is none.
  static OpenFile claim();
  // Lists a connection to the shared in-memory database `name` before it is opened, so that a
  // fork during the open knows it under way; opened() then gives its handle.
  static OpenFile enter_memory(std::string_view name);
  void opened(sqlite3* handle) noexcept;
  // Takes the handle off the entry, before the connection closes it.
  void closing() noexcept;

  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  ~OpenFile();

  // Lists `file` before the connection opens it: as its main file during the connect (SQLite's
  // full name of it), as a further database afterwards (an ATTACH); a fork from then on finds it
  // listed, whatever point of the open the fork lands on.
  void note_opening(const char* file);
  // True when the files `db` has open may differ from those listed: a file was noted since the
  // last relist(), or the count of its databases changed (an ATTACH or DETACH). No system call.
  bool relist_due(sqlite3* db) const noexcept;
  // Lists exactly the files `db` has open now, dropping those it detached. Only in the process
  // that opened the connection: a forked child's copy keeps what it inherited listed.
  void relist(sqlite3* db);

  // True once this (forked) process closed the inherited copy's handle.
  bool closed_in_child() const noexcept;

  // How an inherited copy ended: its handle and statements closed (the connection lets go of
  // them without closing them again), or kept as they are until this process exits.
  enum class Ending { kClosed, kKept };
  // What the destructor of an inherited copy does with it: closes `db` when the copy was idle and
  // no thread of its process was inside SQLite at the fork; otherwise leaves it, still listed.
  Ending end_inherited(sqlite3* db);

 private:
  friend class CallUnderWay;
  explicit OpenFile(FileSlot* slot) noexcept : slot_(slot) {}
  void leave() noexcept;

  FileSlot* slot_ = nullptr;
  bool noted_ = false;  // a file noted since the last relist
  int databases_ = 2;   // "main" and "temp", at the last relist
};

// Before this process opens the database file at `path` itself (a connect, an ATTACH, a join of
// a shared cache): every copy of a connection that it inherited, that is still open and that has
// the same file open is closed, when it was idle and no thread of its process was inside SQLite
// at the fork. Returns why the file may not be opened (such a copy left open), nullopt when it
// may. In a process that inherited no connection it returns at once.
std::optional<std::string> take_over_file(const char* path);

// Before this process connects to the shared in-memory database `name`: nullopt when it may, or
// why not, when an inherited copy of a connection to it was in a call, in a transaction or in a
// statement at the fork (the database is then as that process's thread left it, midway). The
// copies are left open: they hold the database.
std::optional<std::string> share_memory(std::string_view name);

}  // namespace vesmer::sql::internal::sqlite
