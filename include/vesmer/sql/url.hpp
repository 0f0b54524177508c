// Connection URLs of the SQL driver layer, parsed into their parts.
//
//   postgresql://user:pw@host:5432/db    PostgreSQL (libpq); "postgres" is accepted too
//   mysql://user:pw@host:3306/db         MySQL protocol (MariaDB Connector/C); "mariadb" too
//   starrocks://user:pw@host:9030/db     the warehouse: MySQL protocol, dialect "starrocks"
//   sqlite:///relative.db, sqlite:////abs/path.db, sqlite:// or sqlite:///:memory: (in memory)
//
// A "+driver" suffix on the scheme (mysql+pymysql) is accepted and ignored. User, password, host
// and database are percent-decoded. Query parameters (?connect_timeout=5) are kept for the
// driver, which rejects those it does not know. A Url holds the password: render it with
// `masked()` wherever text may reach a log or an error.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesmer::sql {

struct Url {
  std::string dialect;   // "postgresql", "mysql", "starrocks" or "sqlite"
  std::string user;      // decoded
  std::string password;  // decoded
  std::string host;      // decoded; IPv6 without brackets
  int port = 0;          // 0: the driver's default
  std::string database;  // decoded; for SQLite the file path, empty or ":memory:" in memory
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  // The URL as text with "***" in place of the password.
  std::string masked() const;
  // True for a SQLite database that lives in memory.
  bool in_memory() const { return database.empty() || database == ":memory:"; }
};

// Parses a connection URL. Throws std::invalid_argument naming what is wrong for a missing
// "://", an unknown scheme, a bad port, a bad percent escape, a missing host, an '@' in a query
// key (no driver takes one: it is a piece of a password holding a raw '?') or an '@' past the
// host other than in a query value after the database ("postgresql://u:se@cret/pw@h/db": a
// password holding a raw '/', '?' or '#' ended the host early, so the host would be a piece of
// it). The message shows the URL with whatever may be its password as "***", also when the URL
// is too malformed to tell its parts ("mysql//user:pw@host" shows as "mysql//user:***@host"),
// and quotes no piece of that. A password percent-encodes '@', '/', '?' and '#': one that does
// not may read as another valid URL ("postgresql://app:5432/Tr0ub4dor?3=x@db:5432/prod" is
// database "Tr0ub4dor" on host "app" with a query value holding an '@'), whose pieces are shown.
Url parse_url(std::string_view text);

}  // namespace vesmer::sql
