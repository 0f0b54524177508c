// The VFSes the library's SQLite connections open their files through: each is the process's
// default VFS of the moment a connection is made, with one step of the library's own before a
// database file is opened, whether by a connect, by an ATTACH (or VACUUM INTO) on a connection, or
// by joining a shared cache. In a forked child the step first takes the file over from the
// connections the child inherited (sqlite_forks.hpp), and refuses the open when it may not, the
// reason left with the call under way (CallUnderWay::refusal()); it lists a file a connection
// ATTACHes with that connection before the file is opened. The step runs where SQLite turns a
// database's name into its full path, which it does before every open of a database file and
// before it looks for a shared cache to join. Every other method, and every method of the files
// it opens, is the default VFS's own: the step costs nothing past the open.
//
// One such VFS stands over each default VFS the library's connections were made through, kept
// for the process's life once made (at most one per VFS that was ever the default), as a
// connection the host opened through it may still use it. A connection to a shared in-memory
// database opens through the VFS of the library's other connections to it, whatever the default
// is now: SQLite shares such a database only between connections of one VFS.
// It is in SQLite's list under a name of its own, `vesmer-<name of the VFS beneath>` (with `-2`,
// `-3`, ... where a VFS has that name), never as the default, so connections the host opens itself
// do not use it, and only while a connection of the library's uses it: it leaves the list with the
// last of them, so that it never lingers there to be taken for the default once the host removes
// the VFS in front of it. SQLite looks a VFS up by name at a connect and at each ATTACH, and a VFS
// the host registers later under the same name comes first: each connect, and each statement that
// may attach a file, first makes sure the name finds the library's VFS, which otherwise takes
// another.
//
//   sqlite::Vfs vfs = sqlite::Vfs::over_default();
//   sqlite3_open_v2(path, &db, flags, vfs.name());   // the connection holds `vfs` until closed
//   vfs.make_found();                                // before a statement that may ATTACH
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vesmer::sql::internal::sqlite {

struct VfsOver;

// A hold on the library's VFS over one default VFS, by one connection: moved, never copied.
class Vfs {
 public:
  Vfs() = default;
  // The library's VFS over the process's default VFS now, registered if it was not; for a
  // connection to the shared in-memory database `memory`, the one its other connections hold, if
  // any. An empty hold (name() null: SQLite's open then fails as it would) where the process has
  // no VFS. Throws std::bad_alloc, or std::runtime_error when SQLite refuses the registration.
  static Vfs over_default(std::string_view memory = {});

  Vfs(Vfs&& other) noexcept;
  Vfs& operator=(Vfs&& other) noexcept;
  ~Vfs();

  // The name to open a connection with, as it was when the hold was made (a name the library's VFS
  // had stays valid for the process's life); null for an empty hold.
  const char* name() const noexcept { return name_; }
  // Makes sure SQLite finds this VFS by its name (see above), before a statement that may open a
  // database file through it by name. Throws std::bad_alloc, or std::runtime_error when SQLite
  // refuses to list it again.
  void make_found() const;

 private:
  Vfs(VfsOver* over, const char* name, std::string memory) noexcept
      : over_(over), name_(name), memory_(std::move(memory)) {}
  void let_go() noexcept;

  VfsOver* over_ = nullptr;
  const char* name_ = nullptr;
  std::string memory_;  // the shared in-memory database held, if any
};

// The library's list of its VFSes, held across a fork that finds one of the library's calls
// under way (sqlite_forks.cpp), so that a child never starts with it locked.
void hold_vfs_list() noexcept;
void let_go_of_vfs_list() noexcept;

}  // namespace vesmer::sql::internal::sqlite
