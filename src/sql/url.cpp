#include "vesmer/sql/url.hpp"

#include <charconv>
#include <stdexcept>

#include "vesmer/setting.hpp"
#include "vesmer/util/text.hpp"

namespace vesmer::sql {
namespace {

// util::url_password_ranges knows these names too, to tell a URL that parses from one that does
// not: a name missing there only hides more of a URL.
struct Scheme {
  std::string_view name;
  std::string_view dialect;
};
constexpr Scheme kSchemes[] = {
    {"postgresql", "postgresql"}, {"postgres", "postgresql"}, {"mysql", "mysql"},
    {"mariadb", "mysql"},         {"starrocks", "starrocks"}, {"sqlite", "sqlite"},
};

// Every message shows the URL through mask_url_password and quotes a piece of it only through
// url_part_shown: a password holding a separator, or a URL typed wrong, leaves pieces of the
// password where a scheme, a host or a port should be.
[[noreturn]] void fail(std::string_view text, const std::string& what) {
  throw std::invalid_argument("invalid database URL '" + mask_url_password(std::string(text)) +
                              "': " + what);
}

std::string quoted(std::string_view text, std::string_view part) {
  return "'" + util::url_part_shown(text, part) + "'";
}

std::string decode(std::string_view part, std::string_view text) {
  auto decoded = util::percent_decode(part);
  if (!decoded) fail(text, "bad percent escape");
  return std::move(*decoded);
}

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
  Url url;
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) fail(text, "expected scheme://");
  std::string_view scheme = text.substr(0, sep);
  if (const auto plus = scheme.find('+'); plus != std::string_view::npos) {
    scheme = scheme.substr(0, plus);  // "mysql+pymysql": the driver part is ours to pick
  }
  for (const auto& s : kSchemes) {
    if (s.name == scheme) url.dialect = std::string(s.dialect);
  }
  if (url.dialect.empty()) fail(text, "unknown scheme " + quoted(text, scheme));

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
      if (eq == std::string_view::npos) fail(text, "query parameter without '='");
      url.query.emplace_back(decode(item.substr(0, eq), text), decode(item.substr(eq + 1), text));
    }
  }

  if (url.dialect == "sqlite") {
    // sqlite:// and sqlite:///:memory: are in memory; sqlite:///rel.db is relative,
    // sqlite:////abs.db absolute.
    if (rest.empty()) return url;
    if (rest.front() != '/') fail(text, "a SQLite URL has no host: use sqlite:///path");
    url.database = decode(rest.substr(1), text);
    return url;
  }

  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) url.database = decode(rest.substr(slash + 1), text);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto colon = userinfo.find(':');
    url.user = decode(userinfo.substr(0, colon), text);
    if (colon != std::string_view::npos) url.password = decode(userinfo.substr(colon + 1), text);
  }
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) fail(text, "unclosed '[' in host");
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') fail(text, "junk after ']'");
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    url.host = decode(authority.substr(0, colon), text);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) fail(text, "missing host");
  if (!port.empty() || authority.ends_with(':')) {
    int value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value <= 0 || value > 65535) {
      fail(text, "bad port " + quoted(text, port));
    }
    url.port = value;
  }
  return url;
}

}  // namespace vesmer::sql
