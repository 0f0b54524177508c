// The pooled engine of one database URL: hands out connections from a queue pool with a size,
// an overflow, a wait time-out, recycling of old connections and a liveness check before use.
//
// Thread-safe: any thread may acquire and release. A PooledConnection is a move-only lease used
// by one thread at a time; destroying it returns the connection (rolling back a transaction left
// open, closing one that is broken or beyond pool_size idle ones). Building an engine opens
// nothing: an unreachable server surfaces at the first acquire(). Used in a forked child, the pool
// becomes the child's own (its own lock, count and waiters; its first acquire() opens a
// connection at once): the parent's idle connections are left untouched until the child exits,
// and a lease inherited from the parent is closed when returned without a word to the server (no
// rollback, no liveness check).
//
// Example:
//   Engine engine("mysql://u:pw@127.0.0.1:3306/research", {.pool_size = 1, .max_overflow = 10});
//   {
//     PooledConnection c = engine.acquire();
//     c->execute(engine.dialect().select({.table = "t"}));
//   }  // back in the pool
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "vesmer/sql/connection.hpp"

namespace vesmer::sql {

struct PoolOptions {
  int pool_size = 1;      // idle connections kept open for reuse
  int max_overflow = 10;  // connections opened beyond pool_size while all are in use; -1: no limit
  std::chrono::milliseconds timeout{30'000};  // wait for a connection when all are in use
  std::chrono::seconds recycle{3600};         // greatest age of a connection; 0 or less: no limit
  bool pre_ping = true;                       // liveness check before each hand-out
};

// acquire() waited `timeout` with pool_size + max_overflow connections in use.
class PoolTimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Engine;
struct PoolState;  // engine.cpp

class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection();

  Connection* operator->() const noexcept { return conn_.get(); }
  Connection& operator*() const noexcept { return *conn_; }
  Connection* get() const noexcept { return conn_.get(); }
  explicit operator bool() const noexcept { return conn_ != nullptr; }
  // Returns the connection to the pool now; idempotent.
  void release() noexcept;

 private:
  friend class Engine;
  PooledConnection(std::shared_ptr<PoolState> pool, std::unique_ptr<Connection> conn,
                   std::chrono::steady_clock::time_point born, std::uint64_t generation);

  std::shared_ptr<PoolState> pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point born_{};
  std::uint64_t generation_ = 0;
};

class Engine {
 public:
  // Parses `url` (std::invalid_argument when malformed); opens nothing.
  explicit Engine(std::string url, PoolOptions options = {});
  // For tests and stand-ins: connections come from `factory` instead of the URL's driver.
  Engine(std::string url, PoolOptions options,
         std::function<std::unique_ptr<Connection>(const Url&)> factory);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const Dialect& dialect() const noexcept { return *dialect_; }
  std::string_view dialect_name() const noexcept { return dialect_->name(); }
  const Url& url() const noexcept { return url_; }
  const PoolOptions& options() const noexcept { return options_; }

  // A connection in autocommit mode: an idle one that passes the liveness check (a failing one
  // is closed and replaced), or a new one while fewer than pool_size + max_overflow are open;
  // otherwise waits up to `timeout` and throws PoolTimeoutError. Connection errors propagate.
  PooledConnection acquire();

  // Closes every idle connection. Leased ones are closed when returned (not kept). The engine
  // stays usable: later acquires open new connections.
  void dispose();

  // Connections open now (idle + leased), and idle ones; for monitoring and tests.
  std::size_t open_count() const;
  std::size_t idle_count() const;

 private:
  Url url_;
  const Dialect* dialect_;
  PoolOptions options_;
  std::shared_ptr<PoolState> pool_;  // shared with the leases, which may outlive the engine
};

}  // namespace vesmer::sql
