#include "vesmer/sql/url.hpp"

#include <stdexcept>

#include "util/sql_url.hpp"
#include "vesmer/setting.hpp"
#include "vesmer/util/text.hpp"

namespace vesmer::sql {
namespace {

// Every message shows the URL through mask_url_password and quotes a piece of it only through
// url_part_shown: a password holding a separator, or a URL typed wrong, leaves pieces of the
// password where a scheme, a host or a port should be.
[[noreturn]] void fail(std::string_view text, const std::string& what) {
  throw std::invalid_argument("invalid database URL '" + mask_url_password(std::string(text)) +
                              "': " + what);
}

// A piece of a URL that split_sql_url accepted, which therefore decodes.
std::string decoded(std::string_view piece) { return util::percent_decode(piece).value(); }

}  // namespace

std::string Url::masked() const {
  std::string out = dialect + "://";
  if (dialect == "sqlite") return out + "/" + database;
  if (!user.empty() || !password.empty()) {
    out += user;
    if (!password.empty()) out += ":***";
    out += '@';
  }
  const bool ipv6 = host.find(':') != std::string::npos;
  if (ipv6) out += '[';
  out += host;
  if (ipv6) out += ']';
  if (port != 0) {
    out += ':';
    out += std::to_string(port);
  }
  if (!database.empty()) {
    out += '/';
    out += database;
  }
  return out;
}

Url parse_url(std::string_view text) {
  const util::SqlUrlSplit split = util::split_sql_url(text);
  if (!split.error.empty()) {
    std::string what(split.error);
    if (split.quoted) what += " '" + util::url_part_shown(text, *split.quoted) + "'";
    fail(text, what);
  }
  Url url{.dialect = std::string(split.dialect),
          .user = decoded(split.user),
          .password = decoded(split.password.value_or("")),
          .host = split.bracketed_host ? std::string(split.host) : decoded(split.host),
          .port = split.port,
          .database = decoded(split.database),
          .query = {}};
  for (const auto& [key, value] : split.query) url.query.emplace_back(decoded(key), decoded(value));
  return url;
}

}  // namespace vesmer::sql
