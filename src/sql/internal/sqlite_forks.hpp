// What a forked child needs to know of the SQLite connections it inherited, to tell which of them
// it may close and to which files it may open connections of its own.
//
// SQLite keeps one record per process of each database file it has open and of the locks taken on
// it, shared by every connection to that file. A child inherits that record as its parent had it:
// a connection the child opens to the same file joins it, and takes no lock of its own on the
// file while the record says an inherited copy holds one (a copy in write-ahead-log mode always
// does; POSIX locks are not inherited), so the parent, seeing no other user, may checkpoint and
// delete the write-ahead log under it. Closing the inherited copies hands the record back. Only
// an idle copy may be closed, and only when no thread of the parent was inside SQLite at the
// fork: closing takes SQLite's process-wide mutexes, which such a thread may have held.
//
//   sqlite::CallUnderWay call;                  // around every SQLite call of the driver
//   if (auto why = sqlite::take_over_file(path, close_if_idle)) throw ...;  // before a connect
//   file_ = sqlite::OpenFile::enter(sqlite3_db_filename(db, "main"), db);   // after it
//   if (file_.closed_in_child()) ...            // a connect of the child closed this copy
//
// Nothing here takes a lock: a forked child reads it whatever the parent's threads were doing.
// Only the library's own SQLite calls are counted; a host that calls SQLite itself from threads
// that may run at a fork is outside what this can see.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vesmer::sql::internal::sqlite {

// One of the library's SQLite calls under way in this thread, counted while it lasts.
class CallUnderWay {
 public:
  CallUnderWay() noexcept;
  ~CallUnderWay();
  CallUnderWay(const CallUnderWay&) = delete;
  CallUnderWay& operator=(const CallUnderWay&) = delete;
};

// In a forked child (or a child's child): whether a thread of an ancestor was inside one of the
// library's SQLite calls at a fork between it and this process.
bool parent_was_in_sqlite_at_fork() noexcept;

struct FileSlot;

// A database file one connection holds open, listed for the children forked while it is, with
// the connection's handle: moved, never copied; its end takes the file off the list.
class OpenFile {
 public:
  OpenFile() = default;
  // Lists the database file `file` (SQLite's name of it, which lives as long as the handle is
  // open) for the connection `handle`; none for an in-memory database (an empty name). Costs a
  // connect no system call: a child examines the files only when it connects.
  static OpenFile enter(const char* file, void* handle);

  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  ~OpenFile();

  // True once a connect of this (forked) process closed the inherited copy's handle.
  bool closed_in_child() const noexcept;

  // How an inherited copy ended.
  enum class Ending {
    kClosed,         // `close_if_idle` closed its handle
    kKept,           // it must stay as it is: kept, still listed, until this process exits
    kClosedEarlier,  // a connect of this process had closed its handle: nothing is left to close
  };
  // What the destructor of an inherited copy does with it: `close_if_idle(handle)` closes the
  // handle unless the copy must stay as it is (it returns false). The file is off the list
  // afterwards unless the copy is kept.
  Ending end_inherited(const std::function<bool(void*)>& close_if_idle);

 private:
  explicit OpenFile(FileSlot* slot) noexcept : slot_(slot) {}
  void leave() noexcept;

  FileSlot* slot_ = nullptr;
};

// Before this process opens a connection of its own to the file at `path`: every copy of a
// connection to the same file that it inherited and that is still open is handed to
// `close_if_idle`, which closes its handle unless the copy must stay as it is (it returns false).
// Returns why the connect may not go ahead (a copy left open), nullopt when it may.
std::optional<std::string> take_over_file(const std::string& path,
                                          const std::function<bool(void*)>& close_if_idle);

}  // namespace vesmer::sql::internal::sqlite
