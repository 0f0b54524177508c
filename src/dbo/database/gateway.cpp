// Database: construction, the engine, the explicit transaction, connection scopes, table
// reflection and close.
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <utility>

#include "vesmer/dbo/database.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer {

using utils::logger::logger;

namespace {

constexpr const char* kTransactionOpen = "事务已开启，请先 commit 或 rollback";
constexpr const char* kNoTransaction = "没有活跃的事务";

}  // namespace

Database::Database(const std::string& connection_string, DatabaseOptions options)
    : engine(_create_engine(connection_string, options)),
      chunk_size(options.chunk_size),
      opener_(::getpid()) {}

bool Database::inherited() const noexcept { return ::getpid() != opener_; }

Database::~Database() {
  if (inherited()) return;  // the members send nothing and touch none of the parent's files
  try {
    close();
  } catch (...) {
    // A destructor cannot report; the connection has been released by rollback() regardless.
  }
}

std::unique_ptr<sql::Engine> Database::_create_engine(const std::string& connection_string,
                                                      const DatabaseOptions& options) {
  sql::PoolOptions pool;
  pool.pool_size = options.pool_size;
  pool.max_overflow = options.max_overflow;
  pool.timeout = std::chrono::seconds(options.pool_timeout);
  pool.recycle = std::chrono::seconds(options.pool_recycle);
  pool.pre_ping = true;
  return std::make_unique<sql::Engine>(connection_string, pool);
}

Database& Database::begin() {
  const std::lock_guard turn(transaction_mutex_);
  if (conn_) throw std::runtime_error(kTransactionOpen);
  sql::PooledConnection conn = engine->acquire();
  // A refused BEGIN leaves nothing behind: the lease returns the connection to the pool.
  conn->begin();
  conn_.emplace(std::move(conn));
  transaction_open_ = true;
  logger.info("Transaction started");
  return *this;
}

void Database::commit() {
  const std::lock_guard turn(transaction_mutex_);
  if (!transaction_open_) throw std::runtime_error(kNoTransaction);
  try {
    (*conn_)->commit();
    logger.info("Transaction committed");
  } catch (...) {
    _cleanup();
    throw;
  }
  _cleanup();
}

void Database::rollback() {
  const std::lock_guard turn(transaction_mutex_);
  if (!transaction_open_) throw std::runtime_error(kNoTransaction);
  try {
    (*conn_)->rollback();
    logger.info("Transaction rolled back");
  } catch (...) {
    _cleanup();
    throw;
  }
  _cleanup();
}

void Database::_cleanup() noexcept {
  // Returning the lease rolls back anything still open on it and restores autocommit.
  conn_.reset();
  transaction_open_ = false;
}

Transaction::~Transaction() {
  // In a forked child the transaction is the parent's: it goes on there.
  if (db_ == nullptr || db_->inherited()) return;
  try {
    db_->rollback();
  } catch (...) {
    // Released by rollback() all the same; a destructor has no caller to tell.
  }
}

void Database::close() {
  std::exception_ptr error;
  {
    const std::lock_guard turn(transaction_mutex_);
    if (in_transaction()) {
      try {
        rollback();
      } catch (...) {
        error = std::current_exception();
      }
    }
  }
  engine->dispose();
  if (error) std::rethrow_exception(error);
}

Database::ConnectionScope Database::_get_connection() {
  ConnectionScope scope;
  // Waits for the operation using the transaction's connection, if any; an operation that
  // finds no transaction open lets go at once and takes a pooled connection.
  scope.turn_ = std::unique_lock(transaction_mutex_);
  if (transaction_open_) {
    scope.conn_ = conn_->get();
  } else {
    scope.turn_.unlock();
    scope.owned_ = engine->acquire();
    scope.conn_ = scope.owned_.get();
  }
  return scope;
}

sql::TableInfo Database::_get_table(const std::string& table_name) {
  sql::TableInfo info;
  {
    sql::PooledConnection conn = engine->acquire();
    info = conn->reflect(table_name, schema.value_or(""));
  }
  const std::lock_guard lock(metadata_mutex_);
  metadata_[table_name] = info;
  return info;
}

std::string Database::qualified(const sql::TableInfo& table) const {
  return schema ? *schema + "." + table.name : table.name;
}

std::int64_t Database::effective_chunk_size(std::optional<std::int64_t> size) const {
  if (size && *size < 0) {
    throw std::invalid_argument("chunk_size must not be negative: " + std::to_string(*size));
  }
  const std::int64_t n = (size && *size != 0) ? *size : chunk_size;
  if (n <= 0) throw std::invalid_argument("chunk_size must be positive: " + std::to_string(n));
  return n;
}

std::vector<std::span<const Row>> Database::_chunked(const Rows& data, std::size_t size) {
  std::vector<std::span<const Row>> chunks;
  for (std::size_t i = 0; i < data.size(); i += size) {
    chunks.emplace_back(data.data() + i, std::min(size, data.size() - i));
  }
  return chunks;
}

}  // namespace vesmer
