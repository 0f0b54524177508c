// A session: one pooled connection held from its first statement until it is closed, so that
// several statements see the same server-side connection state (the warehouse is asked about
// the previous statement of the same connection, say).
//
// A session runs in autocommit mode, never joins a gateway's explicit transaction and is never
// committed or rolled back by the gateway; closing it undoes nothing. Move-only; one thread at a
// time. The engine it came from must outlive the session's first statement.
//
// Example:
//   Session s = db.get_session();
//   db.query_with_session("SELECT 1", s);
//   db.query_with_session("SELECT ROW_COUNT()", s);  // same connection
//   // closed at the end of the scope
#pragma once

#include "vesmer/sql/engine.hpp"

namespace vesmer {

class Session {
 public:
  explicit Session(sql::Engine& engine) : engine_(&engine) {}
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;
  ~Session() { close(); }

  // The session's connection, taken from the pool at the first call.
  sql::Connection& connection() {
    if (!conn_) conn_ = engine_->acquire();
    return *conn_;
  }
  // Returns the connection to the pool; the next statement takes a new one. Idempotent.
  void close() noexcept { conn_.release(); }

 private:
  sql::Engine* engine_;
  sql::PooledConnection conn_;
};

}  // namespace vesmer
