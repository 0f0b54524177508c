#include "sql/internal/sqlite_vfs.hpp"

#include <sqlite3.h>

#include <exception>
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

// The library's VFS over `under`, with its name, the count of the library's connections using
// it, and of those among them connected to each shared in-memory database.
struct VfsOver {
  sqlite3_vfs vfs{};
  std::string name;
  std::size_t uses = 0;
  std::vector<std::pair<std::string, std::size_t>> memories;
  VfsOver* next = nullptr;
};

namespace {

// The library's VFSes in SQLite's list, each freed once it has left it. Guarded by g_list_mutex,
// which is taken only inside one of the library's counted calls, and which a fork that finds one
// under way holds (hold_vfs_list()).
constinit std::mutex g_list_mutex;
constinit VfsOver* g_list = nullptr;

std::unique_ptr<VfsOver> make_over(sqlite3_vfs* real) {
  auto over = std::make_unique<VfsOver>();
  // A name no VFS has yet, so that an ATTACH, which looks the connection's VFS up by name, finds
  // this one.
  const std::string base = std::string("vesmer-") + (real->zName != nullptr ? real->zName : "");
  over->name = base;
  for (int n = 2; sqlite3_vfs_find(over->name.c_str()) != nullptr; ++n) {
    over->name = base + "-" + std::to_string(n);
  }
  sqlite3_vfs& vfs = over->vfs;
  vfs.iVersion = real->iVersion;
  vfs.szOsFile = real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = over->name.c_str();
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
  if (real->iVersion >= 2) {
    vfs.xCurrentTimeInt64 = same_as(real->xCurrentTimeInt64, current_time_int64);
  }
  if (real->iVersion >= 3) {
    vfs.xSetSystemCall = same_as(real->xSetSystemCall, set_system_call);
    vfs.xGetSystemCall = same_as(real->xGetSystemCall, get_system_call);
    vfs.xNextSystemCall = same_as(real->xNextSystemCall, next_system_call);
  }
  return over;
}

}  // namespace

namespace {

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
  std::unique_ptr<VfsOver> made;
  if (over == nullptr) {
    made = make_over(real);
    over = made.get();
  }
  if (!memory.empty()) over->memories.emplace_back(memory, 1);
  if (made) {
    if (const int rc = sqlite3_vfs_register(&made->vfs, 0); rc != SQLITE_OK) {
      throw std::runtime_error(
          std::string("could not register the library's SQLite VFS over \"") +
          (real->zName != nullptr ? real->zName : "") + "\": " + sqlite3_errstr(rc));
    }
    made->next = g_list;
    g_list = made.release();  // the list owns it; let_go() frees it
  }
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
  return Vfs(&hold(real, memory), std::move(held));
}

Vfs::Vfs(Vfs&& other) noexcept
    : over_(std::exchange(other.over_, nullptr)), memory_(std::move(other.memory_)) {}

Vfs& Vfs::operator=(Vfs&& other) noexcept {
  if (this != &other) {
    let_go();
    over_ = std::exchange(other.over_, nullptr);
    memory_ = std::move(other.memory_);
  }
  return *this;
}

Vfs::~Vfs() { let_go(); }

const char* Vfs::name() const noexcept { return over_ != nullptr ? over_->vfs.zName : nullptr; }

void Vfs::let_go() noexcept {
  if (over_ == nullptr) return;
  VfsOver* const over = std::exchange(over_, nullptr);
  const CallUnderWay call;
  const std::lock_guard lock(g_list_mutex);
  if (std::size_t* uses = memory_uses(*over, memory_); uses != nullptr && --*uses == 0) {
    std::erase_if(over->memories, [this](const auto& m) { return m.first == memory_; });
  }
  if (--over->uses != 0) return;
  // A host that unregistered the default VFS beneath made this one the default, and may have
  // opened connections of its own through it since: it leaves SQLite's list but is not freed.
  const bool was_default = sqlite3_vfs_find(nullptr) == &over->vfs;
  sqlite3_vfs_unregister(&over->vfs);
  for (VfsOver** p = &g_list; *p != nullptr; p = &(*p)->next) {
    if (*p == over) {
      *p = over->next;
      break;
    }
  }
  if (!was_default) delete over;
}

void hold_vfs_list() noexcept { g_list_mutex.lock(); }
void let_go_of_vfs_list() noexcept { g_list_mutex.unlock(); }

}  // namespace vesmer::sql::internal::sqlite
