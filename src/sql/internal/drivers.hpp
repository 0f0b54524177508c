// The driver constructors behind connect(); each lives in its own source file, the only one that
// includes its C client's header.
#pragma once

#include <memory>

#include "vesmer/sql/connection.hpp"

namespace vesmer::sql::internal {

std::unique_ptr<Connection> open_postgres(const Url& url);
// MySQL protocol; `dialect` is mysql() or starrocks() (the latter: text protocol only).
std::unique_ptr<Connection> open_mysql(const Url& url, const Dialect& dialect);
std::unique_ptr<Connection> open_sqlite(const Url& url);

// Refuses a NaN (and, unless `infinity_ok`, an infinite) float bound for a server that cannot
// store it, with std::invalid_argument naming the parameter.
void check_float_params(const Statement& stmt, std::string_view server, bool infinity_ok);

}  // namespace vesmer::sql::internal
