#include "sql/internal/sqlite_forks.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

namespace vesmer::sql::internal::sqlite {
namespace {

constinit std::atomic<std::uint32_t> g_calls{0};
constinit std::atomic<bool> g_busy_at_fork{false};
constinit std::atomic<FileSlot*> g_files{nullptr};

}  // namespace

// One entry of the list of files this process's connections hold open. Entries are never freed,
// only handed to the next connection once free, so the list is as long as the most files ever open
// at once and a child can walk it whatever the parent's threads were doing at the fork.
struct FileSlot {
  enum State : int {
    kFree,
    kClaimed,  // being filled in for a new connection
    kOpen,
    kDeciding,  // a thread of this process closes the copy or finds it in use
    kClosed,    // an inherited copy whose handle a connect closed; the copy still exists
    kKept,      // an inherited copy destroyed but left open
  };
  std::atomic<int> state{kClaimed};
  const char* file = nullptr;  // the connection's, as SQLite holds it while the handle is open
  // Set in a forked child for every entry listed at the fork, with the process that had the
  // connection then: the process's own connections need no system call to tell them apart.
  bool inherited = false;
  pid_t opener = 0;
  void* handle = nullptr;
  FileSlot* next = nullptr;

  // Takes an open copy for a decision, waiting while another thread decides; the state found
  // otherwise. A decision that was under way at the fork never ends here: the thread making it
  // stayed in the parent, inside one of its SQLite calls, so this process knows that a thread of
  // its parent was inside SQLite at the fork, and then no copy is closed anyway.
  int take() {
    for (;;) {
      int s = state.load(std::memory_order_acquire);
      if (s == kDeciding) {
        if (g_busy_at_fork.load()) return s;
        std::this_thread::yield();
      } else if (s != kOpen || state.compare_exchange_weak(s, kDeciding)) {
        return s;
      }
    }
  }
};

namespace {

// The parent's calls under way at the fork never end in the child: they are remembered, and the
// child counts its own from nought. Every file listed now is the parent's (or an ancestor's).
void count_in_child() noexcept {
  if (g_calls.load() != 0) g_busy_at_fork.store(true);
  g_calls.store(0);
  for (FileSlot* s = g_files.load(); s != nullptr; s = s->next) {
    if (!s->inherited) {
      s->inherited = true;
      s->opener = ::getppid();
    }
  }
}

bool watch_forks() noexcept {
  ::pthread_atfork(nullptr, nullptr, &count_in_child);
  return true;
}

bool inherited_and_listed(const FileSlot& s) {
  const int state = s.state.load(std::memory_order_acquire);
  return (state == FileSlot::kOpen || state == FileSlot::kDeciding || state == FileSlot::kKept) &&
         s.inherited;
}

}  // namespace

CallUnderWay::CallUnderWay() noexcept {
  // The handler is in place before this process's first SQLite call, so before any fork that
  // could find one under way.
  [[maybe_unused]] static const bool watching = watch_forks();
  g_calls.fetch_add(1);
}

CallUnderWay::~CallUnderWay() { g_calls.fetch_sub(1, std::memory_order_release); }

bool parent_was_in_sqlite_at_fork() noexcept { return g_busy_at_fork.load(); }

OpenFile OpenFile::enter(const char* file, void* handle) {
  if (file == nullptr || *file == '\0') return {};
  FileSlot* slot = nullptr;
  for (FileSlot* s = g_files.load(std::memory_order_acquire); s != nullptr && slot == nullptr;
       s = s->next) {
    int free = FileSlot::kFree;
    if (s->state.compare_exchange_strong(free, FileSlot::kClaimed)) slot = s;
  }
  if (slot == nullptr) {
    slot = new FileSlot;  // listed for good, below
    slot->next = g_files.load();
    while (!g_files.compare_exchange_weak(slot->next, slot)) {
    }
  }
  slot->file = file;
  slot->inherited = false;
  slot->handle = handle;
  slot->state.store(FileSlot::kOpen, std::memory_order_release);
  return OpenFile(slot);
}

OpenFile::OpenFile(OpenFile&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    leave();
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

OpenFile::~OpenFile() { leave(); }

void OpenFile::leave() noexcept {
  if (slot_ != nullptr) std::exchange(slot_, nullptr)->state.store(FileSlot::kFree);
}

bool OpenFile::closed_in_child() const noexcept {
  return slot_ != nullptr && slot_->state.load(std::memory_order_acquire) == FileSlot::kClosed;
}

OpenFile::Ending OpenFile::end_inherited(const std::function<bool(void*)>& close_if_idle) {
  FileSlot* const slot = std::exchange(slot_, nullptr);
  if (slot == nullptr) return close_if_idle(nullptr) ? Ending::kClosed : Ending::kKept;
  const int found = slot->take();
  if (found == FileSlot::kClosed) {
    slot->state.store(FileSlot::kFree);
    return Ending::kClosedEarlier;
  }
  if (found != FileSlot::kOpen) return Ending::kKept;  // still listed, as the decision left it
  if (close_if_idle(slot->handle)) {
    slot->state.store(FileSlot::kFree);
    return Ending::kClosed;
  }
  slot->state.store(FileSlot::kKept);
  return Ending::kKept;
}

std::optional<std::string> take_over_file(const std::string& path,
                                          const std::function<bool(void*)>& close_if_idle) {
  // Nothing to examine in a process that opened every connection it lists.
  bool any = false;
  for (FileSlot* s = g_files.load(std::memory_order_acquire); s != nullptr && !any; s = s->next) {
    any = inherited_and_listed(*s);
  }
  struct stat wanted {};
  if (!any || ::stat(path.c_str(), &wanted) != 0) return std::nullopt;
  // SQLite tells files apart as the system does, by device and inode, whatever their names.
  const auto same_file = [&wanted](const FileSlot& s) {
    struct stat st {};
    return ::stat(s.file, &st) == 0 && st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino;
  };
  for (FileSlot* s = g_files.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    if (!inherited_and_listed(*s) || !same_file(*s)) continue;
    const int found = s->take();
    if (found == FileSlot::kFree || found == FileSlot::kClaimed || found == FileSlot::kClosed) {
      continue;  // closed meanwhile
    }
    if (found == FileSlot::kOpen) {
      const bool closed = close_if_idle(s->handle);
      s->state.store(closed ? FileSlot::kClosed : FileSlot::kOpen);
      if (closed) continue;
    }
    return "a connection to the same file inherited from process " + std::to_string(s->opener) +
           " was in use at the fork (a statement or a transaction under way, or a thread of that "
           "process inside SQLite), so it stays open here, untouched, until this process ends: "
           "SQLite keeps one record of a file's locks per process, which a connection of this "
           "process's own would share without locking the file itself, so the other process "
           "could delete the write-ahead log under its commits; open the file in a process "
           "started by exec";
  }
  return std::nullopt;
}

}  // namespace vesmer::sql::internal::sqlite
