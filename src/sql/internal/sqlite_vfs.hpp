// The VFS the library's SQLite connections open their files through: the default VFS of the
// process at the library's first connect, with one step of its own before a database file is
// opened, whether by a connect or by an ATTACH (or VACUUM INTO) on a connection. In a forked
// child it first takes the file over from the connections the child inherited
// (sqlite_forks.hpp), and refuses the open when it may not, the reason left with the call under
// way (CallUnderWay::refusal()); it lists a file a connection ATTACHes with that connection before
// the file is opened. Every other method, and every method of the files it opens, is the default
// VFS's own: the step costs nothing past the open.
//
// It is registered under its name beside the others, not as the default, so connections the
// host opens itself do not use it.
#pragma once

namespace vesmer::sql::internal::sqlite {

// The VFS's name for sqlite3_open_v2, registered on the first call; null when the process has
// no default VFS to build it on.
const char* vfs_name();

}  // namespace vesmer::sql::internal::sqlite
