/*
 * open_mysql always throws std::runtime_error, so mysql and starrocks URLs cannot connect.
 */
#include <stdexcept>

#include "sql/internal/drivers.hpp"

namespace vesmer::sql::internal {
std::unique_ptr<Connection> open_mysql(const Url&, const Dialect&) {
  throw std::runtime_error("pending");
}
}  // namespace vesmer::sql::internal
