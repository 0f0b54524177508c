#include "vesmer/sql/url.hpp"

#include <algorithm>
#include <cctype>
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
  if (!masked_text.empty()) return masked_text;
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

std::string Url::redacted(std::string message) const {
  if (masked_text.empty()) return message;
  std::vector<std::string> pieces;
  if (port != 0) pieces.push_back(std::to_string(port));
  pieces.push_back(database);
  for (const auto& [key, value] : query) {
    pieces.push_back(key);
    pieces.push_back(value);
  }
  // Longest first, so that a piece inside a longer one does not leave the rest of it shown.
  std::sort(pieces.begin(), pieces.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // A whole word only: the port 1 of "u:1/pw@h" is hidden in "port 1 failed", not in 127.0.0.1.
  const auto in_word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
  };
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    for (std::size_t at = message.find(piece); at != std::string::npos;
         at = message.find(piece, at)) {
      const std::size_t end = at + piece.size();
      if ((at > 0 && in_word(message[at - 1])) || (end < message.size() && in_word(message[end]))) {
        ++at;
        continue;
      }
      message.replace(at, piece.size(), "***");
      at += 3;
    }
  }
  return message;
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
          .query = {},
          .masked_text = split.stray_at ? mask_url_password(std::string(text)) : std::string()};
  for (const auto& [key, value] : split.query) url.query.emplace_back(decoded(key), decoded(value));
  return url;
}

}  // namespace vesmer::sql
