#include "sql/internal/sqlite_vfs.hpp"

#include <sqlite3.h>

#include <exception>
#include <forward_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sql/internal/sqlite_forks.hpp"

namespace vesmer::sql::internal::sqlite {
namespace {

sqlite3_vfs* under(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int open_file(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  return under(vfs)->xOpen(under(vfs), name, file, flags, out_flags);
}

// SQLite asks for a database file's full name before it opens the file, and before it looks for
// a shared cache of it to join, which opens nothing: the library's step runs here, on the full
// name, so that it covers both.
int full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  const int rc = under(vfs)->xFullPathname(under(vfs), name, size, out);
  if (rc != SQLITE_OK && rc != SQLITE_OK_SYMLINK) return rc;
  CallUnderWay* const call = CallUnderWay::current();
  try {
    if (auto why = take_over_file(out)) {
      if (call != nullptr) call->refuse(out, std::move(*why));
      return SQLITE_CANTOPEN;
    }
    if (call != nullptr && call->file() != nullptr) call->file()->note_opening(out);
  } catch (const std::exception&) {  // out of memory: nothing may cross into SQLite's C
    return SQLITE_NOMEM;
  }
  return rc;
}

// The rest hand the call to the VFS underneath, as itself: its methods read their own settings.
int delete_file(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return under(vfs)->xDelete(under(vfs), name, sync_dir);
}
int access_file(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return under(vfs)->xAccess(under(vfs), name, flags, out);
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

}  // namespace

// The library's VFS over `under`, with its names, the count of the library's connections using
// it, and of those among them connected to each shared in-memory database. Never freed: a
// connection the host opened through it (by its name, or while SQLite took it for the default)
// may still use it, and SQLite counts no such use.
struct VfsOver {
  sqlite3_vfs vfs{};
  std::string base;  // the name it is given where no VFS has it
  // The name it has now first; those it had before are kept, as SQLite reads a connection's VFS
  // name without a lock when the connection attaches a file.
  std::forward_list<std::string> names;
  std::size_t uses = 0;
  std::vector<std::pair<std::string, std::size_t>> memories;
  VfsOver* next = nullptr;
};

namespace {

// Every VFS the library made, in SQLite's list while used. Guarded by g_list_mutex, which is taken
// only inside one of the library's counted calls, and which a fork that finds one under way holds
// (hold_vfs_list()).
constinit std::mutex g_list_mutex;
constinit VfsOver* g_list = nullptr;

// Takes `real`'s methods and sizes, before `over` is put in SQLite's list over it.
void copy_from(VfsOver& over, sqlite3_vfs* real) {
  sqlite3_vfs& vfs = over.vfs;
  vfs.iVersion = real->iVersion;
  vfs.szOsFile = real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.pAppData = real;
  vfs.xOpen = open_file;
  vfs.xDelete = same_as(real->xDelete, delete_file);
  vfs.xAccess = same_as(real->xAccess, access_file);
  vfs.xFullPathname = full_pathname;
  vfs.xDlOpen = same_as(real->xDlOpen, dl_open);
  vfs.xDlError = same_as(real->xDlError, dl_error);
  vfs.xDlSym = same_as(real->xDlSym, dl_sym);
  vfs.xDlClose = same_as(real->xDlClose, dl_close);
  vfs.xRandomness = same_as(real->xRandomness, randomness);
  vfs.xSleep = same_as(real->xSleep, sleep_for);
  vfs.xCurrentTime = same_as(real->xCurrentTime, current_time);
  vfs.xGetLastError = same_as(real->xGetLastError, last_error);
  const bool v2 = real->iVersion >= 2;
  const bool v3 = real->iVersion >= 3;
  vfs.xCurrentTimeInt64 = v2 ? same_as(real->xCurrentTimeInt64, current_time_int64) : nullptr;
  vfs.xSetSystemCall = v3 ? same_as(real->xSetSystemCall, set_system_call) : nullptr;
  vfs.xGetSystemCall = v3 ? same_as(real->xGetSystemCall, get_system_call) : nullptr;
  vfs.xNextSystemCall = v3 ? same_as(real->xNextSystemCall, next_system_call) : nullptr;
}

// Puts `over` in SQLite's list, never as the default, where SQLite finds it by its name: a connect
// and an ATTACH look a VFS up by name, and a VFS of the host's may have taken the name since (one
// registered later under the same name comes first). Unless SQLite finds it already, it takes the
// first of `vesmer-<name beneath>`, `-2`, `-3`, ... that no VFS has.
void make_found(VfsOver& over) {
  if (over.vfs.zName != nullptr && sqlite3_vfs_find(over.vfs.zName) == &over.vfs) return;
  std::string name = over.base;
  for (int n = 2; sqlite3_vfs_find(name.c_str()) != nullptr; ++n) {
    name = over.base + "-" + std::to_string(n);
  }
  if (over.names.empty() || over.names.front() != name) {
    over.names.push_front(std::move(name));
    sqlite3_mutex* const list = sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_MAIN);
    sqlite3_mutex_enter(list);  // SQLite compares the names in its list under this mutex
    over.vfs.zName = over.names.front().c_str();
    sqlite3_mutex_leave(list);
  }
  if (const int rc = sqlite3_vfs_register(&over.vfs, 0); rc != SQLITE_OK) {
    throw std::runtime_error("could not register the library's SQLite VFS \"" + over.names.front() +
                             "\": " + sqlite3_errstr(rc));
  }
}

// The count of the connections to the in-memory database `memory` that `over` holds.
std::size_t* memory_uses(VfsOver& over, std::string_view memory) {
  for (auto& [name, uses] : over.memories) {
    if (name == memory) return &uses;
  }
  return nullptr;
}

// The library's VFS that a new connection opens through, with one more use counted.
VfsOver& hold(sqlite3_vfs* real, std::string_view memory) {
  if (!memory.empty()) {
    for (VfsOver* o = g_list; o != nullptr; o = o->next) {
      if (std::size_t* uses = memory_uses(*o, memory)) {
        make_found(*o);
        ++*uses;
        ++o->uses;
        return *o;
      }
    }
  }
  VfsOver* over = nullptr;
  for (VfsOver* o = g_list; o != nullptr && over == nullptr; o = o->next) {
    // One of the library's own may have become the default: it is used as it is.
    if (&o->vfs == real || under(&o->vfs) == real) over = o;
  }
  if (over == nullptr) {
    auto made = std::make_unique<VfsOver>();
    made->next = g_list;
    over = made.release();  // kept for the process's life
    g_list = over;
  }
  if (over->uses == 0 && &over->vfs != real) {
    // Out of SQLite's list: over the VFS at that address now, which may be another the host made
    // since, and named after it.
    copy_from(*over, real);
    over->base = std::string("vesmer-") + (real->zName != nullptr ? real->zName : "");
  }
  if (!memory.empty()) over->memories.emplace_back(memory, 0);
  try {
    make_found(*over);
  } catch (...) {
    if (!memory.empty()) over->memories.pop_back();
    throw;
  }
  if (!memory.empty()) ++over->memories.back().second;
  ++over->uses;
  return *over;
}

}  // namespace

Vfs Vfs::over_default(std::string_view memory) {
  std::string held(memory);
  const CallUnderWay call;  // a fork meanwhile holds the list, so its child finds it free
  const std::lock_guard lock(g_list_mutex);
  sqlite3_vfs* const real = sqlite3_vfs_find(nullptr);
  if (real == nullptr) return Vfs();
  VfsOver& over = hold(real, memory);
  return Vfs(&over, over.vfs.zName, std::move(held));
}

Vfs::Vfs(Vfs&& other) noexcept
    : over_(std::exchange(other.over_, nullptr)),
      name_(std::exchange(other.name_, nullptr)),
      memory_(std::move(other.memory_)) {}

Vfs& Vfs::operator=(Vfs&& other) noexcept {
  if (this != &other) {
    let_go();
    over_ = std::exchange(other.over_, nullptr);
    name_ = std::exchange(other.name_, nullptr);
    memory_ = std::move(other.memory_);
  }
  return *this;
}

Vfs::~Vfs() { let_go(); }

void Vfs::make_found() const {
  if (over_ == nullptr) return;
  const CallUnderWay call;
  const std::lock_guard lock(g_list_mutex);
  sqlite::make_found(*over_);
}

void Vfs::let_go() noexcept {
  if (over_ == nullptr) return;
  VfsOver* const over = std::exchange(over_, nullptr);
  name_ = nullptr;
  const CallUnderWay call;
  const std::lock_guard lock(g_list_mutex);
  if (std::size_t* uses = memory_uses(*over, memory_); uses != nullptr && --*uses == 0) {
    std::erase_if(over->memories, [this](const auto& m) { return m.first == memory_; });
  }
  // Out of SQLite's list with the last of the library's connections through it, so that it never
  // lingers there to be taken for the default once the host removes the VFS in front of it.
  if (--over->uses == 0) sqlite3_vfs_unregister(&over->vfs);
}

void hold_vfs_list() noexcept { g_list_mutex.lock(); }
void let_go_of_vfs_list() noexcept { g_list_mutex.unlock(); }

}  // namespace vesmer::sql::internal::sqlite
