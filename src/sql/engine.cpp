#include "vesmer/sql/engine.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "util/keep_until_exit.hpp"

namespace vesmer::sql {

using Clock = std::chrono::steady_clock;

struct PoolState {
  struct Idle {
    std::unique_ptr<Connection> conn;
    Clock::time_point born;
  };

  // The pool of one process. A forked child never touches its parent's: a thread of the parent's
  // may have held the lock at the fork, and the leases it counts are the parent's, which never
  // come back in the child. The child's first use makes one of its own (mine()).
  struct Local {
    const pid_t pid = ::getpid();
    std::mutex mu;
    std::condition_variable released;
    std::deque<Idle> idle;         // guarded by `mu`
    std::size_t open = 0;          // idle + leased; guarded by `mu`
    std::uint64_t generation = 0;  // bumped by dispose(): older leases are closed on return
    // An in-memory SQLite database lives while one connection to it is open: the pool keeps
    // this one (never handed out) for its whole life. Guarded by `anchor_mu`.
    std::mutex anchor_mu;
    std::unique_ptr<Connection> anchor;
  };

  PoolState(Url u, PoolOptions o, std::function<std::unique_ptr<Connection>(const Url&)> f)
      : url(std::move(u)), options(o), factory(std::move(f)) {}
  PoolState(const PoolState&) = delete;
  PoolState& operator=(const PoolState&) = delete;
  ~PoolState() {
    Local* l = local.load();
    if (l->pid == ::getpid()) {
      delete l;
    } else {
      keep_parents(l);
    }
  }

  // A forked child's copy of its parent's pool, never locked, waited on or freed: its lock may be
  // held and its list mid-change. Its idle connections stay open in the child until exit, as the
  // leases the parent's threads held do.
  static void keep_parents(Local* l) {
    util::keep_until_exit(std::shared_ptr<void>(l, [](void*) {}));
  }

  // Constant after construction.
  const Url url;
  const PoolOptions options;
  const std::function<std::unique_ptr<Connection>(const Url&)> factory;

  // This process's pool. Replaced without a lock, which a forked child could not trust either:
  // of its threads racing at their first use, one installs its pool and the others take it.
  Local& mine() {
    Local* current = local.load(std::memory_order_acquire);
    while (current->pid != ::getpid()) {
      auto fresh = std::make_unique<Local>();
      if (local.compare_exchange_strong(current, fresh.get(), std::memory_order_acq_rel)) {
        keep_parents(current);
        return *fresh.release();
      }
    }
    return *current;
  }

  std::size_t limit() const {
    return options.max_overflow < 0
               ? static_cast<std::size_t>(-1)
               : static_cast<std::size_t>(options.pool_size + options.max_overflow);
  }

  std::unique_ptr<Connection> open_new(Local& l) {
    if (url.dialect == "sqlite" && url.in_memory()) {
      std::lock_guard lock(l.anchor_mu);
      if (!l.anchor) l.anchor = factory(url);
    }
    return factory(url);
  }

  // A slot counted in `open` whose connection could not be made or was dropped.
  static void forget_one(Local& l) {
    {
      std::lock_guard lock(l.mu);
      --l.open;
    }
    l.released.notify_one();
  }

  void give_back(std::unique_ptr<Connection> conn, Clock::time_point born,
                 std::uint64_t gen) noexcept {
    // A forked child's copy of a lease is the parent's session, counted in the parent's pool: it
    // is closed without a rollback and without a word to either pool.
    if (conn->inherited()) return;
    // Opened by this process, through its own pool, which `local` therefore holds already.
    Local& l = *local.load(std::memory_order_acquire);
    bool keep = !conn->broken();
    if (keep) {
      try {
        if (conn->in_transaction()) conn->rollback();
        keep = !conn->broken();
      } catch (...) {
        keep = false;
      }
    }
    {
      std::lock_guard lock(l.mu);
      const auto size = static_cast<std::size_t>(std::max(options.pool_size, 0));
      if (keep && gen == l.generation && l.idle.size() < size) {
        l.idle.push_back({std::move(conn), born});
      } else if (keep && gen == l.generation && size > 0) {
        // The pool is full: it keeps the older connection and closes the younger, so a
        // connection that served long (a transaction's, with its prepared statements) is not
        // dropped for one opened for a moment beside it.
        const auto youngest =
            std::max_element(l.idle.begin(), l.idle.end(),
                             [](const Idle& a, const Idle& b) { return a.born < b.born; });
        if (youngest->born > born) {
          std::swap(youngest->conn, conn);
          std::swap(youngest->born, born);
        }
        --l.open;
      } else {
        --l.open;
      }
    }
    l.released.notify_one();
    conn.reset();  // closes outside the lock, when not kept
  }

  // Owned: deleted by the destructor when it is this process's (a raw pointer, as it is swapped
  // without a lock).
  std::atomic<Local*> local{new Local};
};

PooledConnection::PooledConnection(std::shared_ptr<PoolState> pool,
                                   std::unique_ptr<Connection> conn, Clock::time_point born,
                                   std::uint64_t generation)
    : pool_(std::move(pool)), conn_(std::move(conn)), born_(born), generation_(generation) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)),
      conn_(std::move(other.conn_)),
      born_(other.born_),
      generation_(other.generation_) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    born_ = other.born_;
    generation_ = other.generation_;
  }
  return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() noexcept {
  if (conn_ && pool_) pool_->give_back(std::move(conn_), born_, generation_);
  conn_.reset();
  pool_.reset();
}

Engine::Engine(std::string url, PoolOptions options)
    : Engine(std::move(url), options, [](const Url& u) { return connect(u); }) {}

Engine::Engine(std::string url, PoolOptions options,
               std::function<std::unique_ptr<Connection>(const Url&)> factory)
    : url_(parse_url(url)), dialect_(&Dialect::get(url_.dialect)), options_(options) {
  if (url_.dialect == "sqlite" && url_.in_memory()) {
    // Every connection of this engine opens the same named in-memory database.
    static std::atomic<std::uint64_t> counter{0};
    url_.query.emplace_back("shared_memory", "vesmer_memdb_" + std::to_string(++counter));
  }
  pool_ = std::make_shared<PoolState>(url_, options_, std::move(factory));
}

Engine::~Engine() { dispose(); }

PooledConnection Engine::acquire() {
  PoolState& p = *pool_;
  PoolState::Local& l = p.mine();
  const auto deadline = Clock::now() + p.options.timeout;
  std::unique_lock lock(l.mu);
  for (;;) {
    if (!l.idle.empty()) {
      PoolState::Idle slot = std::move(l.idle.front());
      l.idle.pop_front();
      const std::uint64_t gen = l.generation;
      lock.unlock();
      const bool too_old =
          p.options.recycle.count() > 0 && Clock::now() - slot.born > p.options.recycle;
      bool alive = !too_old && !slot.conn->broken();
      if (alive && p.options.pre_ping) alive = slot.conn->ping();
      if (alive) return PooledConnection(pool_, std::move(slot.conn), slot.born, gen);
      slot.conn.reset();  // dead or old: replace it in the same slot
      try {
        return PooledConnection(pool_, p.open_new(l), Clock::now(), gen);
      } catch (...) {
        PoolState::forget_one(l);
        throw;
      }
    }
    if (l.open < p.limit()) {
      ++l.open;
      const std::uint64_t gen = l.generation;
      lock.unlock();
      try {
        return PooledConnection(pool_, p.open_new(l), Clock::now(), gen);
      } catch (...) {
        PoolState::forget_one(l);
        throw;
      }
    }
    if (l.released.wait_until(lock, deadline) == std::cv_status::timeout && l.idle.empty() &&
        l.open >= p.limit()) {
      throw PoolTimeoutError(
          "connection pool of " + url_.masked() + " exhausted: " + std::to_string(l.open) +
          " connections in use (pool_size " + std::to_string(p.options.pool_size) +
          " + max_overflow " + std::to_string(p.options.max_overflow) + "), waited " +
          std::to_string(p.options.timeout.count()) + " ms");
    }
  }
}

void Engine::dispose() {
  PoolState::Local& l = pool_->mine();
  std::deque<PoolState::Idle> closing;
  {
    std::lock_guard lock(l.mu);
    closing.swap(l.idle);
    l.open -= closing.size();
    ++l.generation;
  }
  l.released.notify_all();
}

std::size_t Engine::open_count() const {
  PoolState::Local& l = pool_->mine();
  std::lock_guard lock(l.mu);
  return l.open;
}

std::size_t Engine::idle_count() const {
  PoolState::Local& l = pool_->mine();
  std::lock_guard lock(l.mu);
  return l.idle.size();
}

}  // namespace vesmer::sql
