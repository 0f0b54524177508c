// The SQL layer's connection URLs (vesmer/sql/url.hpp) split into their pieces as written, or the
// reason one is malformed. sql::parse_url decodes these pieces, and util::url_password_ranges hides
// the password pieces of the same split, so a URL is masked exactly as it is parsed.
//
// Internal to the library.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vesmer::util {

struct SqlUrlSplit {
  // Why the text is no SQL URL, as parse_url words it ("missing host"); empty when it is one.
  std::string_view error;
  // The piece of the text the reason quotes after it ("unknown scheme 'oracle'"), if any.
  std::optional<std::string_view> quoted;

  // A URL's pieces, each a view into the text, still percent-encoded; each one decodes.
  std::string_view dialect;  // "postgresql", "mysql", "starrocks" or "sqlite"
  std::string_view user;
  std::optional<std::string_view> password;  // none without a ':' in the userinfo
  std::string_view host;                     // an IPv6 host without its brackets
  bool bracketed_host = false;               // taken as written, never decoded
  int port = 0;                              // 0: none given
  std::string_view database;                 // for SQLite the file path
  std::vector<std::pair<std::string_view, std::string_view>> query;  // key and value, in order
};

SqlUrlSplit split_sql_url(std::string_view text);

}  // namespace vesmer::util
