#include "sql/internal/sqlite_forks.hpp"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/single_threaded.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sql/internal/sqlite_vfs.hpp"

namespace vesmer::sql::internal::sqlite {
namespace {

// Why an inherited copy may not be closed.
enum class Use : std::uint8_t { kIdle, kThreadInSqlite, kTransaction, kStatement };

// One name of the files a connection attached. The list grows at its head; it is replaced whole
// (a file detached) only in the process that opened the connection, where no other thread reads
// it, the old list freed after the new one is in place. So no reader, in this process or in a
// child forked at any point, meets a name freed under it.
struct FileName {
  std::string file;
  const FileName* next;
};

}  // namespace

// One entry of the list of connections this process holds open, with their database files.
// Entries are never freed, only handed to the next connection once free, so the list is as long
// as the most connections ever open at once and a child can walk it whatever the parent's threads
// were doing at the fork. Free entries also sit on a stack of their own, so that a connect finds
// one without walking the list.
//
// The entry's word holds its state, what the fork that made it a copy found, and a count of its
// uses: each connection that takes the entry counts it up, so a thread that read the word of one
// use can never act on the next. Each entry has lines of its own: the thread using a connection
// marks its calls there, beside no other connection's.
struct alignas(64) FileSlot {
  enum State : std::uint64_t {
    kFree,
    kClaimed,  // taken for a new connection that has named no database file yet
    kOpen,
    kDeciding,  // a thread of this process closes the copy or finds it in use
    kClosed,    // an inherited copy whose handle this process closed; the copy still exists
    kKept,      // an inherited copy destroyed but left open, until this process exits
    kStuck,     // a decision under way at the fork: left open, until this process exits
  };
  static constexpr std::uint64_t kStateBits = 0x7;
  static constexpr std::uint64_t kInherited = 0x8;
  // Set with kInherited, by the fork that made the entry a copy: a library call of that process
  // was under way (in any thread), or one on this very connection.
  static constexpr std::uint64_t kBusyAtFork = 0x10;
  static constexpr std::uint64_t kCallAtFork = 0x20;
  static constexpr std::uint64_t kMemory = 0x40;  // main_file names a shared in-memory database
  static constexpr std::uint64_t kOneUse = 0x80;
  static constexpr std::uint64_t kPerUse = kInherited | kBusyAtFork | kCallAtFork | kMemory;

  static State state(std::uint64_t word) noexcept { return static_cast<State>(word & kStateBits); }
  static bool inherited(std::uint64_t word) noexcept { return (word & kInherited) != 0; }
  static std::uint64_t with(std::uint64_t word, State s) noexcept {
    return (word & ~kStateBits) | s;
  }

  std::atomic<std::uint64_t> word{kOneUse | kClaimed};
  // Set before the word says kOpen, kKept or kStuck, and left alone while it does. The main
  // file's name keeps its storage from one use of the entry to the next: a connect allocates
  // nothing here once the entry has held as long a name.
  std::string main_file;
  std::atomic<const FileName*> attached{nullptr};
  // Null until the connection is open, and again from just before its handle is closed.
  std::atomic<sqlite3*> handle{nullptr};
  // The library's calls under way on the connection, written only by the thread using it.
  std::atomic<std::uint32_t> calls{0};
  pid_t opener = 0;      // in a forked child: the process that had the connection at the fork
  Use use = Use::kIdle;  // why a kept or stuck copy stays open
  FileSlot* next = nullptr;
  std::atomic<FileSlot*> next_free{nullptr};
};

namespace {

// The library's SQLite calls under way, and the forks under way with the thread that began the
// latest, on one line, with the threads waiting for those forks to be made, and the mutex that
// each fork holds from its "prepare" step to its end and the library's start of SQLite holds: one
// fork at a time goes through the library's handlers, and none beside the start. So no fork lands
// inside the start, nor beside another thread's fork that holds SQLite's mutexes, which a fork
// that takes none would hand its child locked.
struct alignas(64) Counts {
  std::atomic<std::uint32_t> calls{0};
  std::atomic<int> forks{0};
  std::atomic<pthread_t> forker{};
  std::mutex start_or_fork;
};
constinit Counts g_counts;
constinit std::atomic<bool> g_started{false};    // the library's first call started SQLite
constinit std::atomic<bool> g_inherited{false};  // this process was forked with connections listed
constinit std::atomic<FileSlot*> g_files{nullptr};
constinit thread_local CallUnderWay* t_current = nullptr;

// The free entries, as a stack: the top's address in the low 48 bits (a process's addresses fit
// there), and in the high 16 a count of the takes, so that a thread whose view of the top is
// stale (the entry taken and given back meanwhile) fails its swap instead of unlinking an entry
// in use.
constinit std::atomic<std::uint64_t> g_free{0};
constexpr std::uint64_t kAddressBits = (std::uint64_t{1} << 48) - 1;
constexpr std::uint64_t kOneTake = std::uint64_t{1} << 48;

FileSlot* top_of(std::uint64_t v) noexcept {
  return reinterpret_cast<FileSlot*>(static_cast<std::uintptr_t>(v & kAddressBits));
}
std::uint64_t address_of(FileSlot* slot) noexcept {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(slot));
}

void push_free(FileSlot& slot) noexcept {
  std::uint64_t top = g_free.load(std::memory_order_relaxed);
  do {
    slot.next_free.store(top_of(top), std::memory_order_relaxed);
  } while (!g_free.compare_exchange_weak(top, (top & ~kAddressBits) | address_of(&slot),
                                         std::memory_order_release, std::memory_order_relaxed));
}

FileSlot* pop_free() noexcept {
  std::uint64_t top = g_free.load(std::memory_order_acquire);
  while (FileSlot* slot = top_of(top)) {
    const std::uint64_t below = address_of(slot->next_free.load(std::memory_order_relaxed));
    if (g_free.compare_exchange_weak(top, ((top + kOneTake) & ~kAddressBits) | below,
                                     std::memory_order_acquire, std::memory_order_acquire)) {
      return slot;
    }
  }
  return nullptr;
}

void free_names(const FileName* name) noexcept {
  while (name != nullptr) delete std::exchange(name, name->next);
}

// Frees the slot of one use, which the caller alone holds.
void release(FileSlot& slot, std::uint64_t word) noexcept {
  free_names(slot.attached.exchange(nullptr));
  slot.handle.store(nullptr, std::memory_order_relaxed);
  slot.calls.store(0, std::memory_order_relaxed);
  slot.word.store(FileSlot::with(word & ~FileSlot::kPerUse, FileSlot::kFree),
                  std::memory_order_release);
  push_free(slot);
}

// What a copy's connection was doing at the fork, as far as its handle tells: a transaction open
// or a statement under way.
Use handle_use(sqlite3* db) noexcept {
  if (db == nullptr) return Use::kThreadInSqlite;  // a connect under way at the fork
  if (sqlite3_get_autocommit(db) == 0) return Use::kTransaction;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr;
       s = sqlite3_next_stmt(db, s)) {
    if (sqlite3_stmt_busy(s) != 0) return Use::kStatement;
  }
  return Use::kIdle;
}

// A forked child's copy is the state of the parent's connection at the fork, possibly in the
// middle of a statement or a COMMIT of one of the parent's threads. Finishing, closing or freeing
// any of it runs SQLite's end of that statement or transaction (a rollback, a journal deleted,
// pages written) in the database file under the parent. So the child closes a copy only when it
// was idle (no statement under way, no transaction open) and no thread of its process was inside
// one of the library's SQLite calls at the fork, which may have been halfway through the copy or
// its file.
Use use_of(const FileSlot& slot, std::uint64_t word) noexcept {
  if ((word & FileSlot::kBusyAtFork) != 0) return Use::kThreadInSqlite;
  return handle_use(slot.handle.load(std::memory_order_relaxed));
}

// Closes an idle copy's handle, its prepared statements first.
void close_handle(sqlite3* db) noexcept {
  while (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(s);
  sqlite3_close_v2(db);
}

const char* cause_of(Use use) noexcept {
  return use == Use::kTransaction ? "a transaction was open on it"
         : use == Use::kStatement ? "a statement of it was under way"
                                  : "a thread of that process was inside SQLite";
}

std::string in_use(pid_t opener, Use use) {
  return "a connection inherited from process " + std::to_string(opener) +
         " has the file open and was in use at the fork (" + cause_of(use) +
         "), so it stays open here, untouched, until this process ends: SQLite keeps one record "
         "of a file's locks per process, which a connection of this process's own would share "
         "without locking the file itself, so the other process could delete the write-ahead "
         "log under its commits; open the file in a process started by exec";
}

bool has_file(const FileSlot& slot, std::uint64_t word, const struct stat& wanted) {
  // SQLite tells files apart as the system does, by device and inode, whatever their names.
  const auto same = [&wanted](const std::string& file) {
    struct stat st {};
    return !file.empty() && ::stat(file.c_str(), &st) == 0 && st.st_dev == wanted.st_dev &&
           st.st_ino == wanted.st_ino;
  };
  if ((word & FileSlot::kMemory) == 0 && same(slot.main_file)) return true;
  for (const FileName* n = slot.attached.load(std::memory_order_acquire); n != nullptr;
       n = n->next) {
    if (same(n->file)) return true;
  }
  return false;
}

bool listed_copy(std::uint64_t word) noexcept {
  const FileSlot::State s = FileSlot::state(word);
  return FileSlot::inherited(word) && s != FileSlot::kFree && s != FileSlot::kClaimed &&
         s != FileSlot::kClosed;
}

// Takes an open inherited copy for a decision, waiting while another thread of this process
// decides about it, and returns the word it found. When that word says kOpen the caller holds
// the slot (kDeciding) and ends the decision by storing a word; any other word is left as it is.
std::uint64_t take(FileSlot& slot) {
  for (;;) {
    std::uint64_t w = slot.word.load(std::memory_order_acquire);
    const FileSlot::State state = FileSlot::state(w);
    if (state == FileSlot::kDeciding) {
      std::this_thread::yield();
    } else if (state != FileSlot::kOpen || !FileSlot::inherited(w) ||
               slot.word.compare_exchange_weak(w, FileSlot::with(w, FileSlot::kDeciding))) {
      return w;
    }
  }
}

// SQLite's process-wide mutexes, in the order SQLite takes them when it holds several at once:
// opening a shared-cache file (OPEN) reaches the file layer (VFS1), which seeds the random
// numbers (PRNG), which looks up the default VFS (MAIN); the page cache's (LRU, PMEM) and the
// allocator's (MEM) are taken last, under any of the others. A thread that holds one of them
// only ever waits for one after it, so taking them all in this order waits for no one forever.
// Looked up once SQLite is started, before g_started says so.
constexpr std::array<int, 7> kNesting = {SQLITE_MUTEX_STATIC_OPEN, SQLITE_MUTEX_STATIC_VFS1,
                                         SQLITE_MUTEX_STATIC_PRNG, SQLITE_MUTEX_STATIC_MAIN,
                                         SQLITE_MUTEX_STATIC_LRU,  SQLITE_MUTEX_STATIC_PMEM,
                                         SQLITE_MUTEX_STATIC_MEM};
constinit std::array<sqlite3_mutex*, kNesting.size()> g_mutexes{};

// The library's list of its VFSes is taken before SQLite's mutexes: a thread that holds it
// registers VFSes, which takes SQLite's list of them (MAIN).
void hold_sqlite() noexcept {
  hold_vfs_list();
  for (sqlite3_mutex* m : g_mutexes) sqlite3_mutex_enter(m);
}

void let_go_of_sqlite() noexcept {
  for (auto m = g_mutexes.rbegin(); m != g_mutexes.rend(); ++m) sqlite3_mutex_leave(*m);
  let_go_of_vfs_list();
}

// A fork lets no call of the library's begin until it is made, and waits for another thread's
// fork or a start of SQLite under way to end. One that then finds a call under way holds SQLite's
// mutexes across the fork, waiting for each; one that finds none leaves them alone: no thread of
// the library's holds one. A process that never started a thread needs none of it: nothing of it
// runs beside the fork. Every page a fork handler writes is one more page copied, or made
// writable again, at each fork, so the handlers write nothing more than this: the count of forks
// under way, the forking thread and the mutex share one line with the count of calls, which the
// parent's next call writes anyway, and the forking thread notes what its fork did beside its own
// stack.
enum class ForkStep : std::uint8_t { kNone, kCounted, kHolding };
constinit thread_local ForkStep t_fork = ForkStep::kNone;

void before_fork() noexcept {
  if (::__libc_single_threaded != 0) return;
  g_counts.forker.store(::pthread_self());
  g_counts.forks.fetch_add(1);
  g_counts.start_or_fork.lock();
  if (!g_started.load() || g_counts.calls.load() == 0) {
    t_fork = ForkStep::kCounted;
    return;
  }
  t_fork = ForkStep::kHolding;
  hold_sqlite();
}

// Lets go of what before_fork() took, in the parent and in the child alike.
ForkStep let_go_after_fork() noexcept {
  const ForkStep step = std::exchange(t_fork, ForkStep::kNone);
  if (step == ForkStep::kHolding) let_go_of_sqlite();
  if (step != ForkStep::kNone) g_counts.start_or_fork.unlock();
  return step;
}

void after_fork_in_parent() noexcept {
  if (let_go_after_fork() == ForkStep::kNone) return;
  g_counts.forks.fetch_sub(1);
  g_counts.forks.notify_all();  // no system call unless a thread waits
}

// The entries listed now are the parent's (or an ancestor's) connections, and those that become
// copies here keep what this fork found, for any process forked from this one later: whether a
// call of the parent's was under way (`busy`), and one on the connection itself. A decision about
// one that was under way is left unmade.
void mark_copies(bool busy) noexcept {
  const pid_t parent = ::getppid();
  bool any = false;
  for (FileSlot* s = g_files.load(); s != nullptr; s = s->next) {
    std::uint64_t w = s->word.load();
    const FileSlot::State state = FileSlot::state(w);
    if (state == FileSlot::kFree || state == FileSlot::kClaimed) continue;
    any = true;
    if (state == FileSlot::kDeciding) {
      s->use = Use::kThreadInSqlite;
      w = FileSlot::with(w, FileSlot::kStuck);
    }
    if (!FileSlot::inherited(w)) {
      s->opener = parent;
      w |= FileSlot::kInherited;
      if (busy) w |= FileSlot::kBusyAtFork;
      if (s->calls.load() != 0) w |= FileSlot::kCallAtFork;
    }
    s->calls.store(0);
    s->word.store(w);
  }
  if (any) g_inherited.store(true);
}

// Whatever this process did before the fork (nothing, a failed connect, connects all closed), the
// child's threads find no fork under way, as another thread's fork under way stays in the parent,
// and count their own calls from nought, as the parent's calls under way never end here. Each is
// written only where it differs, so that the child of a process that never started a thread
// writes nothing.
void after_fork_in_child() noexcept {
  let_go_after_fork();
  if (g_counts.forks.load() != 0) g_counts.forks.store(0);
  const bool busy = g_counts.calls.load() != 0;
  if (busy) g_counts.calls.store(0);
  if (g_files.load() != nullptr) mark_copies(busy);
}

// Registered before the program's ordinary static initializers run, and those of every library
// linked into the same program or shared object: the C library runs the "prepare" handlers in
// the reverse order of their registration, so the library's runs after every handler registered
// later, whether in a static initializer or in main. A host handler that takes a lock of the
// host's, under which a thread of the host uses the library, then has it before the library keeps
// new calls out, and each waits for no one. 101 is the earliest priority a program may use.
[[gnu::constructor(101)]] void register_fork_handlers() noexcept {
  ::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
}

// Once started, SQLite takes no mutex of its start again. A host may configure SQLite
// (sqlite3_config) until its own first call or the library's, whichever comes first: the library
// calls nothing of SQLite's before its first call.
void start() noexcept {
  const std::lock_guard lock(g_counts.start_or_fork);
  if (g_started.load(std::memory_order_relaxed)) return;
  sqlite3_initialize();
  for (std::size_t i = 0; i < g_mutexes.size(); ++i) {
    g_mutexes[i] = sqlite3_mutex_alloc(kNesting[i]);
  }
  g_started.store(true, std::memory_order_release);
}

}  // namespace

CallUnderWay::CallUnderWay(OpenFile* file) noexcept
    : file_(file), slot_(file != nullptr ? file->slot_ : nullptr), outer_(t_current) {
  // Counted before the door is looked at, and the fork handlers look in the other order, so a
  // fork either sees the call or keeps it out until the fork is made. The forking thread passes
  // (a fork handler of the host's that runs after the library's may use it). The connection's
  // own mark comes first: a fork that finds its SQLite state in use finds the mark too. SQLite is
  // started once the call is counted, so that a fork finds the start under way and waits for it.
  for (;;) {
    mark(+1, std::memory_order_relaxed);
    g_counts.calls.fetch_add(1);
    if (g_counts.forks.load() == 0 ||
        ::pthread_equal(g_counts.forker.load(), ::pthread_self()) != 0)
      break;
    g_counts.calls.fetch_sub(1);
    mark(-1, std::memory_order_relaxed);
    // Asleep until the fork is made: the forking thread needs the processor more.
    for (int forks; (forks = g_counts.forks.load(std::memory_order_acquire)) != 0;) {
      g_counts.forks.wait(forks, std::memory_order_acquire);
    }
  }
  if (!g_started.load(std::memory_order_acquire)) start();
  t_current = this;
}

CallUnderWay::~CallUnderWay() {
  t_current = outer_;
  // A connection closed during the call has let go of its entry, which may be another's by now.
  if (file_ != nullptr && file_->slot_ != slot_) slot_ = nullptr;
  mark(-1, std::memory_order_release);
  g_counts.calls.fetch_sub(1, std::memory_order_release);
}

// Only the thread using the connection writes its count: a plain store, no locked instruction.
void CallUnderWay::mark(int by, std::memory_order order) noexcept {
  if (slot_ != nullptr) {
    slot_->calls.store(slot_->calls.load(std::memory_order_relaxed) + by, order);
  }
}

CallUnderWay* CallUnderWay::current() noexcept { return t_current; }

void CallUnderWay::refuse(std::string file, std::string why) {
  refusal_ = std::make_unique<Refusal>(Refusal{std::move(file), std::move(why)});
}

namespace {

// A free slot claimed for a new connection, from the stack of free ones or new.
std::pair<FileSlot*, std::uint64_t> claim_slot() {
  if (FileSlot* slot = pop_free()) {
    // Only this thread holds it now.
    const std::uint64_t word = FileSlot::with(
        slot->word.load(std::memory_order_acquire) + FileSlot::kOneUse, FileSlot::kClaimed);
    slot->word.store(word, std::memory_order_relaxed);
    return {slot, word};
  }
  auto* slot = new FileSlot;  // listed for good, below
  slot->next = g_files.load();
  while (!g_files.compare_exchange_weak(slot->next, slot)) {
  }
  return {slot, slot->word.load()};
}

}  // namespace

OpenFile OpenFile::claim() {
  FileSlot* const slot = claim_slot().first;
  slot->use = Use::kIdle;
  return OpenFile(slot);
}

OpenFile OpenFile::enter_memory(std::string_view name) {
  auto [slot, word] = claim_slot();
  try {
    slot->main_file.assign(name);
  } catch (...) {
    release(*slot, word);
    throw;
  }
  slot->use = Use::kIdle;
  slot->word.store(FileSlot::with(word | FileSlot::kMemory, FileSlot::kOpen),
                   std::memory_order_release);
  return OpenFile(slot);
}

void OpenFile::opened(sqlite3* handle) noexcept {
  if (slot_ == nullptr) return;
  slot_->handle.store(handle, std::memory_order_release);
  const std::uint64_t w = slot_->word.load(std::memory_order_relaxed);
  if (FileSlot::state(w) == FileSlot::kClaimed) {  // no file: a private in-memory database
    slot_->main_file.clear();
    slot_->word.store(FileSlot::with(w, FileSlot::kOpen), std::memory_order_release);
  }
}

void OpenFile::closing() noexcept {
  if (slot_ != nullptr) slot_->handle.store(nullptr, std::memory_order_release);
}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)),
      noted_(std::exchange(other.noted_, false)),
      databases_(std::exchange(other.databases_, 2)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    leave();
    slot_ = std::exchange(other.slot_, nullptr);
    noted_ = std::exchange(other.noted_, false);
    databases_ = std::exchange(other.databases_, 2);
  }
  return *this;
}

OpenFile::~OpenFile() { leave(); }

// Only the connection's own slot in the process that opened it comes here (an inherited copy
// ends through end_inherited), and no other thread of this process reads such a slot.
void OpenFile::leave() noexcept {
  if (slot_ != nullptr) {
    FileSlot* const slot = std::exchange(slot_, nullptr);
    release(*slot, slot->word.load());
  }
}

void OpenFile::note_opening(const char* file) {
  if (slot_ == nullptr || file == nullptr || *file == '\0') return;
  const std::uint64_t w = slot_->word.load(std::memory_order_relaxed);
  if (FileSlot::state(w) == FileSlot::kClaimed) {  // the connection's main file, before it opens
    slot_->main_file.assign(file);
    slot_->word.store(FileSlot::with(w, FileSlot::kOpen), std::memory_order_release);
    return;
  }
  noted_ = true;  // an open that fails leaves the name listed until the next relist
  if ((w & FileSlot::kMemory) == 0 && slot_->main_file == file) return;
  const FileName* head = slot_->attached.load(std::memory_order_relaxed);
  for (const FileName* n = head; n != nullptr; n = n->next) {
    if (n->file == file) return;
  }
  slot_->attached.store(new FileName{file, head}, std::memory_order_release);
}

bool OpenFile::relist_due(sqlite3* db) const noexcept {
  return slot_ != nullptr && (noted_ || sqlite3_db_name(db, databases_) != nullptr ||
                              sqlite3_db_name(db, databases_ - 1) == nullptr);
}

void OpenFile::relist(sqlite3* db) {
  if (slot_ == nullptr) return;
  // Each file once: one may be attached twice, or be the main file too. Schema 1 is "temp",
  // which has no file of its own; an in-memory database has an empty name.
  const bool memory = (slot_->word.load(std::memory_order_relaxed) & FileSlot::kMemory) != 0;
  std::vector<std::string_view> open;
  int databases = 2;
  for (; const char* schema = sqlite3_db_name(db, databases); ++databases) {
    const char* file = sqlite3_db_filename(db, schema);
    if (file != nullptr && *file != '\0' && (memory || slot_->main_file != file) &&
        std::find(open.begin(), open.end(), file) == open.end()) {
      open.emplace_back(file);
    }
  }
  std::size_t listed = 0;
  bool same = true;
  for (const FileName* n = slot_->attached.load(std::memory_order_relaxed); n != nullptr && same;
       n = n->next, ++listed) {
    same = std::find(open.begin(), open.end(), n->file) != open.end();
  }
  if (!same || listed != open.size()) {
    const FileName* fresh = nullptr;
    for (auto f = open.rbegin(); f != open.rend(); ++f) {
      fresh = new FileName{std::string(*f), fresh};
    }
    // A child forked from here on finds the new list; one forked before, the old one, which is
    // freed only after.
    free_names(slot_->attached.exchange(fresh, std::memory_order_acq_rel));
  }
  noted_ = false;
  databases_ = databases;
}

bool OpenFile::closed_in_child() const noexcept {
  return slot_ != nullptr &&
         FileSlot::state(slot_->word.load(std::memory_order_acquire)) == FileSlot::kClosed;
}

OpenFile::Ending OpenFile::end_inherited(sqlite3* db) {
  FileSlot* const slot = std::exchange(slot_, nullptr);
  if (slot == nullptr) return Ending::kKept;  // never listed: left as it is
  const std::uint64_t w = take(*slot);
  switch (FileSlot::state(w)) {
    case FileSlot::kClosed:  // another thread's open closed it
      release(*slot, w);
      return Ending::kClosed;
    case FileSlot::kOpen:
      if (FileSlot::inherited(w)) break;  // held for the decision
      [[fallthrough]];
    default:  // stuck at the fork: it stays listed as it is
      return Ending::kKept;
  }
  const Use use = use_of(*slot, w);
  if (use == Use::kIdle) {
    close_handle(db);
    release(*slot, w);
    return Ending::kClosed;
  }
  slot->use = use;
  slot->word.store(FileSlot::with(w, FileSlot::kKept), std::memory_order_release);
  return Ending::kKept;
}

std::optional<std::string> take_over_file(const char* path) {
  // Nothing to examine in a process that opened every connection it lists.
  struct stat wanted {};
  if (!g_inherited.load(std::memory_order_acquire) || ::stat(path, &wanted) != 0) {
    return std::nullopt;
  }
  for (FileSlot* s = g_files.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    const std::uint64_t w = take(*s);
    if (!listed_copy(w)) continue;
    // An open copy is now held for the decision; a kept or stuck one stays as it is for good.
    const bool decide = FileSlot::state(w) == FileSlot::kOpen;
    if (!has_file(*s, w, wanted)) {
      if (decide) s->word.store(w, std::memory_order_release);
      continue;
    }
    const Use use = decide ? use_of(*s, w) : s->use;
    if (decide && use == Use::kIdle) {
      close_handle(s->handle.load(std::memory_order_relaxed));
      s->word.store(FileSlot::with(w, FileSlot::kClosed), std::memory_order_release);
      continue;
    }
    if (decide) s->word.store(w, std::memory_order_release);
    return in_use(s->opener, use);
  }
  return std::nullopt;
}

std::optional<std::string> share_memory(std::string_view name) {
  if (!g_inherited.load(std::memory_order_acquire)) return std::nullopt;
  for (FileSlot* s = g_files.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    const std::uint64_t w = take(*s);
    if (!listed_copy(w)) continue;
    // An open copy is now held while it is looked at; a kept or stuck one stays as it is.
    const bool held = FileSlot::state(w) == FileSlot::kOpen;
    Use use = Use::kIdle;
    if ((w & FileSlot::kMemory) != 0 && s->main_file == name) {
      // Only a thread in a call on this very database holds its lock; one on another database
      // leaves it alone. A copy without its handle, still being opened at the fork or closed
      // already, holds nothing of it, unless its call was under way.
      sqlite3* const db = s->handle.load(std::memory_order_acquire);
      use = !held                              ? s->use
            : (w & FileSlot::kCallAtFork) != 0 ? Use::kThreadInSqlite
            : db == nullptr                    ? Use::kIdle
                                               : handle_use(db);
    }
    if (held) s->word.store(w, std::memory_order_release);
    if (use != Use::kIdle) {
      return "a connection inherited from process " + std::to_string(s->opener) +
             " has the in-memory database open and was in use at the fork (" + cause_of(use) +
             "), so the database stays as that process left it, midway, and a connection of "
             "this process's own would wait for it forever; use the database in the process "
             "that made it, or open another one here";
    }
  }
  return std::nullopt;
}

}  // namespace vesmer::sql::internal::sqlite
