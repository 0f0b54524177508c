#include "vesmer/sql/engine.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace vesmer::sql {

using Clock = std::chrono::steady_clock;

struct PoolState {
  struct Idle {
    std::unique_ptr<Connection> conn;
    Clock::time_point born;
  };

  // Constant after construction.
  Url url;
  PoolOptions options;
  std::function<std::unique_ptr<Connection>(const Url&)> factory;

  // Guarded by `mu`.
  std::mutex mu;
  std::condition_variable released;
  std::deque<Idle> idle;
  std::size_t open = 0;          // idle + leased
  std::uint64_t generation = 0;  // bumped by dispose(): older leases are closed on return

  // An in-memory SQLite database lives while one connection to it is open: the engine keeps
  // this one (never handed out) for its whole life. Guarded by `anchor_mu`.
  std::mutex anchor_mu;
  std::unique_ptr<Connection> anchor;

  std::size_t limit() const {
    return options.max_overflow < 0
               ? static_cast<std::size_t>(-1)
               : static_cast<std::size_t>(options.pool_size + options.max_overflow);
  }

  std::unique_ptr<Connection> open_new() {
    if (url.dialect == "sqlite" && url.in_memory()) {
      std::lock_guard lock(anchor_mu);
      if (!anchor) anchor = factory(url);
    }
    return factory(url);
  }

  // A slot counted in `open` whose connection could not be made or was dropped.
  void forget_one() {
    {
      std::lock_guard lock(mu);
      --open;
    }
    released.notify_one();
  }

  void give_back(std::unique_ptr<Connection> conn, Clock::time_point born,
                 std::uint64_t gen) noexcept {
    // A forked child's copy of a lease is the parent's session: it is closed without a rollback.
    bool keep = !conn->inherited() && !conn->broken();
    if (keep) {
      try {
        if (conn->in_transaction()) conn->rollback();
        keep = !conn->broken();
      } catch (...) {
        keep = false;
      }
    }
    {
      std::lock_guard lock(mu);
      const auto size = static_cast<std::size_t>(std::max(options.pool_size, 0));
      if (keep && gen == generation && idle.size() < size) {
        idle.push_back({std::move(conn), born});
      } else if (keep && gen == generation && size > 0) {
        // The pool is full: it keeps the older connection and closes the younger, so a
        // connection that served long (a transaction's, with its prepared statements) is not
        // dropped for one opened for a moment beside it.
        const auto youngest = std::max_element(
            idle.begin(), idle.end(), [](const Idle& a, const Idle& b) { return a.born < b.born; });
        if (youngest->born > born) {
          std::swap(youngest->conn, conn);
          std::swap(youngest->born, born);
        }
        --open;
      } else {
        --open;
      }
    }
    released.notify_one();
    conn.reset();  // closes outside the lock, when not kept
  }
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
    : url_(parse_url(url)),
      dialect_(&Dialect::get(url_.dialect)),
      options_(options),
      pool_(std::make_shared<PoolState>()) {
  if (url_.dialect == "sqlite" && url_.in_memory()) {
    // Every connection of this engine opens the same named in-memory database.
    static std::atomic<std::uint64_t> counter{0};
    url_.query.emplace_back("shared_memory", "vesmer_memdb_" + std::to_string(++counter));
  }
  pool_->url = url_;
  pool_->options = options_;
  pool_->factory = std::move(factory);
}

Engine::~Engine() { dispose(); }

PooledConnection Engine::acquire() {
  PoolState& p = *pool_;
  const auto deadline = Clock::now() + p.options.timeout;
  std::unique_lock lock(p.mu);
  for (;;) {
    if (!p.idle.empty()) {
      PoolState::Idle slot = std::move(p.idle.front());
      p.idle.pop_front();
      const std::uint64_t gen = p.generation;
      lock.unlock();
      const bool too_old =
          p.options.recycle.count() > 0 && Clock::now() - slot.born > p.options.recycle;
      // In a forked child an idle connection is the parent's: replaced, never pinged.
      bool alive = !too_old && !slot.conn->inherited() && !slot.conn->broken();
      if (alive && p.options.pre_ping) alive = slot.conn->ping();
      if (alive) return PooledConnection(pool_, std::move(slot.conn), slot.born, gen);
      slot.conn.reset();  // dead or old: replace it in the same slot
      try {
        return PooledConnection(pool_, p.open_new(), Clock::now(), gen);
      } catch (...) {
        p.forget_one();
        throw;
      }
    }
    if (p.open < p.limit()) {
      ++p.open;
      const std::uint64_t gen = p.generation;
      lock.unlock();
      try {
        return PooledConnection(pool_, p.open_new(), Clock::now(), gen);
      } catch (...) {
        p.forget_one();
        throw;
      }
    }
    if (p.released.wait_until(lock, deadline) == std::cv_status::timeout && p.idle.empty() &&
        p.open >= p.limit()) {
      throw PoolTimeoutError(
          "connection pool of " + url_.masked() + " exhausted: " + std::to_string(p.open) +
          " connections in use (pool_size " + std::to_string(p.options.pool_size) +
          " + max_overflow " + std::to_string(p.options.max_overflow) + "), waited " +
          std::to_string(p.options.timeout.count()) + " ms");
    }
  }
}

void Engine::dispose() {
  std::deque<PoolState::Idle> closing;
  {
    std::lock_guard lock(pool_->mu);
    closing.swap(pool_->idle);
    pool_->open -= closing.size();
    ++pool_->generation;
  }
  pool_->released.notify_all();
}

std::size_t Engine::open_count() const {
  std::lock_guard lock(pool_->mu);
  return pool_->open;
}

std::size_t Engine::idle_count() const {
  std::lock_guard lock(pool_->mu);
  return pool_->idle.size();
}

}  // namespace vesmer::sql
