// Redis connection URLs: redis://[user][:password]@host[:port][/db].
#include <charconv>
#include <stdexcept>

#include "dbo/redis_stream_client.hpp"
#include "vesmer/util/text.hpp"

namespace vesmer::redis_internal {
namespace {

// Messages name the part that is wrong, never the userinfo, where the password lives. A piece
// they quote goes through url_part_shown: a password holding an unescaped '/' or ':' leaves
// pieces of it where the port or the database should be.
[[noreturn]] void invalid(const std::string& why) {
  throw std::invalid_argument("Invalid Redis URL: " + why);
}

// `part` names the component in errors; its text is not repeated (it may be the password).
std::string percent_decode(std::string_view text, const char* part) {
  auto decoded = util::percent_decode(text);
  if (!decoded) invalid(std::string("bad percent escape in the ") + part);
  return std::move(*decoded);
}

template <class T>
bool parse_number(std::string_view text, T& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

RedisAddress parse_redis_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    invalid("expected redis://[user:password@]host[:port][/db]");
  }
  const std::string_view scheme = url.substr(0, scheme_end);
  if (scheme == "rediss") invalid("TLS (rediss://) is not supported");
  if (scheme != "redis") invalid("the scheme must be redis://");
  std::string_view rest = url.substr(scheme_end + 3);

  const auto query = rest.find_first_of("?#");
  if (query != std::string_view::npos) invalid("query parameters and fragments are not supported");
  // The authority runs to the first '/', its userinfo to the authority's last '@'.
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);

  RedisAddress address;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto colon = userinfo.find(':');
    address.user = percent_decode(userinfo.substr(0, colon), "user name");
    if (colon != std::string_view::npos) {
      address.password = percent_decode(userinfo.substr(colon + 1), "password");
    }
  }

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {  // [IPv6]:port
    const auto close = authority.find(']');
    if (close == std::string_view::npos) invalid("unclosed '[' in the host");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') invalid("unexpected text after the host");
      port = after.substr(1);
      if (port.empty()) invalid("empty port");
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) invalid("empty port");
  }
  if (host.empty()) invalid("missing host");
  address.host = percent_decode(host, "host");
  if (!port.empty() &&
      (!parse_number(port, address.port) || address.port < 1 || address.port > 65535)) {
    invalid("port '" + util::url_part_shown(url, port) + "' is not a number from 1 to 65535");
  }

  if (path.size() > 1) {
    const std::string_view db = path.substr(1);
    if (!parse_number(db, address.db) || address.db < 0) {
      invalid("database '" + util::url_part_shown(url, db) + "' is not a whole number");
    }
  }
  return address;
}

}  // namespace vesmer::redis_internal
