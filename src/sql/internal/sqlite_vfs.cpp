#include "sql/internal/sqlite_vfs.hpp"

#include <sqlite3.h>

#include <exception>
#include <string>

#include "sql/internal/sqlite_forks.hpp"

namespace vesmer::sql::internal::sqlite {
namespace {

sqlite3_vfs* under(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int open_file(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* const real = under(vfs);
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr) {
    CallUnderWay* const call = CallUnderWay::current();
    try {
      if (auto why = take_over_file(name)) {
        if (call != nullptr) call->refuse(name, std::move(*why));
        file->pMethods = nullptr;  // SQLite reads it whatever the open returns
        return SQLITE_CANTOPEN;
      }
      if (call != nullptr && call->file() != nullptr) call->file()->note_opening(name);
    } catch (const std::exception&) {  // out of memory: nothing may cross into SQLite's C
      file->pMethods = nullptr;
      return SQLITE_NOMEM;
    }
  }
  return real->xOpen(real, name, file, flags, out_flags);
}

// The rest hand the call to the VFS underneath, as itself: its methods read their own settings.
int delete_file(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return under(vfs)->xDelete(under(vfs), name, sync_dir);
}
int access_file(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return under(vfs)->xAccess(under(vfs), name, flags, out);
}
int full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return under(vfs)->xFullPathname(under(vfs), name, size, out);
}
void* dl_open(sqlite3_vfs* vfs, const char* file) { return under(vfs)->xDlOpen(under(vfs), file); }
void dl_error(sqlite3_vfs* vfs, int size, char* out) {
  under(vfs)->xDlError(under(vfs), size, out);
}
void (*dl_sym(sqlite3_vfs* vfs, void* lib, const char* symbol))() {
  return under(vfs)->xDlSym(under(vfs), lib, symbol);
}
void dl_close(sqlite3_vfs* vfs, void* lib) { under(vfs)->xDlClose(under(vfs), lib); }
int randomness(sqlite3_vfs* vfs, int size, char* out) {
  return under(vfs)->xRandomness(under(vfs), size, out);
}
int sleep_for(sqlite3_vfs* vfs, int micros) { return under(vfs)->xSleep(under(vfs), micros); }
int current_time(sqlite3_vfs* vfs, double* out) {
  return under(vfs)->xCurrentTime(under(vfs), out);
}
int last_error(sqlite3_vfs* vfs, int size, char* out) {
  return under(vfs)->xGetLastError(under(vfs), size, out);
}
int current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return under(vfs)->xCurrentTimeInt64(under(vfs), out);
}
int set_system_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return under(vfs)->xSetSystemCall(under(vfs), name, call);
}
sqlite3_syscall_ptr get_system_call(sqlite3_vfs* vfs, const char* name) {
  return under(vfs)->xGetSystemCall(under(vfs), name);
}
const char* next_system_call(sqlite3_vfs* vfs, const char* name) {
  return under(vfs)->xNextSystemCall(under(vfs), name);
}

// A method of ours where the VFS underneath has one.
template <typename Theirs, typename F>
F same_as(Theirs theirs, F ours) {
  return theirs != nullptr ? ours : nullptr;
}

const char* register_vfs() {
  sqlite3_vfs* const real = sqlite3_vfs_find(nullptr);
  if (real == nullptr) return nullptr;
  static sqlite3_vfs vfs{};  // SQLite keeps it on its list until the process ends
  vfs.iVersion = real->iVersion;
  vfs.szOsFile = real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = "vesmer";
  vfs.pAppData = real;
  vfs.xOpen = open_file;
  vfs.xDelete = same_as(real->xDelete, delete_file);
  vfs.xAccess = same_as(real->xAccess, access_file);
  vfs.xFullPathname = same_as(real->xFullPathname, full_pathname);
  vfs.xDlOpen = same_as(real->xDlOpen, dl_open);
  vfs.xDlError = same_as(real->xDlError, dl_error);
  vfs.xDlSym = same_as(real->xDlSym, dl_sym);
  vfs.xDlClose = same_as(real->xDlClose, dl_close);
  vfs.xRandomness = same_as(real->xRandomness, randomness);
  vfs.xSleep = same_as(real->xSleep, sleep_for);
  vfs.xCurrentTime = same_as(real->xCurrentTime, current_time);
  vfs.xGetLastError = same_as(real->xGetLastError, last_error);
  if (real->iVersion >= 2) {
    vfs.xCurrentTimeInt64 = same_as(real->xCurrentTimeInt64, current_time_int64);
  }
  if (real->iVersion >= 3) {
    vfs.xSetSystemCall = same_as(real->xSetSystemCall, set_system_call);
    vfs.xGetSystemCall = same_as(real->xGetSystemCall, get_system_call);
    vfs.xNextSystemCall = same_as(real->xNextSystemCall, next_system_call);
  }
  return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? vfs.zName : nullptr;
}

}  // namespace

const char* vfs_name() {
  static const char* const name = register_vfs();
  return name;
}

}  // namespace vesmer::sql::internal::sqlite
