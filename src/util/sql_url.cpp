#include "util/sql_url.hpp"

#include <algorithm>
#include <charconv>

#include "vesmer/util/text.hpp"

namespace vesmer::util {
namespace {

struct Scheme {
  std::string_view name;
  std::string_view dialect;
};
constexpr Scheme kSchemes[] = {
    {"postgresql", "postgresql"}, {"postgres", "postgresql"}, {"mysql", "mysql"},
    {"mariadb", "mysql"},         {"starrocks", "starrocks"}, {"sqlite", "sqlite"},
};

constexpr std::string_view kBadEscape = "bad percent escape";
// An '@' past the host is the URL's own only in a query value after the database. Elsewhere it
// is a database name's or a query value's that wants encoding, or, when the URL may hold a
// password, a password's whose raw '/', '?' or '#' ended the host early.
constexpr std::string_view kAtInDatabase = "an '@' in the database name: percent-encode it (%40)";
constexpr std::string_view kAtInDatabaseOrPassword =
    "an '@' in the database name: percent-encode it (%40); if it belongs to the password, "
    "percent-encode '@', '/', '?' and '#' there (%40, %2F, %3F, %23)";
constexpr std::string_view kAtInQuery =
    "an '@' in a query value with no database before it: percent-encode it (%40), or name the "
    "database first ('/db?key=a@b')";
constexpr std::string_view kAtInQueryOrPassword =
    "an '@' in a query value with no database before it: percent-encode it (%40), or name the "
    "database first ('/db?key=a@b'); if it belongs to the password, percent-encode '@', '/', "
    "'?' and '#' there (%40, %2F, %3F, %23)";

bool decodes(std::string_view piece) { return percent_decode(piece).has_value(); }

SqlUrlSplit malformed(std::string_view why, std::optional<std::string_view> quoted = {}) {
  SqlUrlSplit split;
  split.error = why;
  split.quoted = quoted;
  return split;
}

}  // namespace

// The first fault found is the one a message names, so the order of the checks is part of what
// parse_url says about a URL with several.
SqlUrlSplit split_sql_url(std::string_view text) {
  SqlUrlSplit url;
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return malformed("expected scheme://");
  std::string_view scheme = text.substr(0, sep);
  scheme = scheme.substr(0, scheme.find('+'));  // "mysql+pymysql": the driver part is ours to pick
  for (const auto& s : kSchemes) {
    if (s.name == scheme) url.dialect = s.dialect;
  }
  if (url.dialect.empty()) return malformed("unknown scheme", scheme);

  std::string_view rest = text.substr(sep + 3);
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view item = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
      if (item.empty()) continue;
      const auto eq = item.find('=');
      if (eq == std::string_view::npos) return malformed("query parameter without '='");
      const auto& [key, value] = url.query.emplace_back(item.substr(0, eq), item.substr(eq + 1));
      if (!decodes(key) || !decodes(value)) return malformed(kBadEscape);
      // No driver takes such a key: it is a piece of a password holding a raw '?', which a
      // driver refusing the key would quote.
      if (key.find('@') != std::string_view::npos) return malformed("'@' in a query key");
    }
  }

  if (url.dialect == "sqlite") {
    // sqlite:// and sqlite:///:memory: are in memory; sqlite:///rel.db is relative,
    // sqlite:////abs.db absolute.
    if (rest.empty()) return url;
    if (rest.front() != '/') return malformed("a SQLite URL has no host: use sqlite:///path");
    url.database = rest.substr(1);
    if (!decodes(url.database)) return malformed(kBadEscape);
    return url;
  }

  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    url.database = rest.substr(slash + 1);
    if (!decodes(url.database)) return malformed(kBadEscape);
  }
  // A query value may hold an '@' of its own ("/db?x=a@b") once a path has closed the authority.
  // Any other '@' past it, in the database or in a query right after the host ("u:12?a=pw@h/db"),
  // says that a password holding a raw '/', '?' or '#' ended the authority early: host, port and
  // database would be pieces of the password, which nothing may resolve, connect to or show.
  const auto has_at = [](std::string_view piece) { return piece.find('@') != piece.npos; };
  // Any '@' may be the one that ends the userinfo, and a user name may hold a raw '@' of its own
  // ("ops@acme.io:1234/pw@h/db"): a ':' anywhere before the text's last '@' may start a password.
  const std::string_view after_scheme = text.substr(sep + 3);
  const bool no_password =
      after_scheme.substr(0, after_scheme.rfind('@')).find(':') == std::string_view::npos;
  if (has_at(url.database)) return malformed(no_password ? kAtInDatabase : kAtInDatabaseOrPassword);
  if (slash == std::string_view::npos &&
      std::ranges::any_of(url.query, [&](const auto& kv) { return has_at(kv.second); })) {
    return malformed(no_password ? kAtInQuery : kAtInQueryOrPassword);
  }
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto colon = userinfo.find(':');
    url.user = userinfo.substr(0, colon);
    if (colon != std::string_view::npos) url.password = userinfo.substr(colon + 1);
    if (!decodes(url.user) || !decodes(url.password.value_or(""))) return malformed(kBadEscape);
  }
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return malformed("unclosed '[' in host");
    url.host = authority.substr(1, close - 1);
    url.bracketed_host = true;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return malformed("junk after ']'");
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    url.host = authority.substr(0, colon);
    if (!decodes(url.host)) return malformed(kBadEscape);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) return malformed("missing host");
  if (!port.empty() || authority.ends_with(':')) {
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), url.port);
    if (ec != std::errc{} || end != port.data() + port.size() || url.port <= 0 ||
        url.port > 65535) {
      return malformed("bad port", port);
    }
  }
  return url;
}

}  // namespace vesmer::util
