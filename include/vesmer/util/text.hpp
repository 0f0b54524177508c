// The text forms the system's messages quote: the way a Python program renders values, because
// log lines, error texts and record renderings were defined that way and peers compare them.
//
//   repr(1.0) -> "1.0", repr(1e16) -> "1e+16", repr(0.1) -> "0.1", nan -> "nan"
//   repr("a'b") -> "\"a'b\"", repr("ab") -> "'ab'"
//   True / False / None, lists as "['a', 'b']"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesmer::util {

// Shortest round-trip form of a double, laid out as Python's repr does.
std::string py_float(double value);
// A text in quotes with Python's escaping ('...' unless it holds ' and no ").
std::string py_quote(std::string_view text);
inline std::string py_bool(bool value) { return value ? "True" : "False"; }
inline constexpr std::string_view kPyNone = "None";

// "[" + items joined by ", " + "]"; items are already rendered.
std::string py_list_of(const std::vector<std::string>& rendered);
// A list of texts, each quoted: ['a', 'b'].
std::string py_list(const std::vector<std::string>& texts);

// Percent-encodes every byte but the unreserved characters (letters, digits, - . _ ~), so a user
// name, password or path segment holding "@", ":" or "/" cannot change where a URL points.
std::string percent_encode(std::string_view text);

// Decodes %XX escapes of a URL component; nullopt when an escape is truncated or not hex.
std::optional<std::string> percent_decode(std::string_view text);

// The parts of `url`, a connection URL as given, however malformed, that may hold a password, as
// offsets [first, second), in order and apart. A password key is a query key that decodes to
// libpq's "password" or "sslpassword", in any case ("pass%77ord", "PASSWORD").
// A URL that sql::parse_url accepts: its userinfo password and the value of each password key,
// and nothing else ("mysql://u:pw@h/db?x=a@b" names host h; "sqlite:///C:/x@y.db" holds none).
// But an '@' past the host that is not in a query value after the path, one in the database
// ("u:12/xY@h/db") or in a query right after the host ("u:12?a=b@h"), is what a password with a
// raw '/', '?' or '#' leaves: such a URL, like any other text, gets the wide rule:
// - the text between the ':' that ends the user name and the text's last '@' (an unescaped '/',
//   '?', '#', ':' or '@' in a password cuts no part of it off). A scheme and the slashes after it
//   ("mysql://", or a mistyped "mysql:/", "mysql:///") come before the user name; when no ':'
//   follows them before the '@', the ':' of "x:/..." may be the user's own and one slash the
//   password's first character, so that ':' starts it. Text that is no scheme ("mysql//")
//   starts the user name. Nothing when no text reads as "user:password@".
// - the value of the first "?key=" or "&key=" whose key is a password key, to the end of the text.
// When in doubt more is covered: an '@' in a path or query after a port hides the host too. A
// Redis URL its parser accepts holds no '@' past its userinfo, so this rule hides its password
// alone.
std::vector<std::pair<std::size_t, std::size_t>> url_password_ranges(std::string_view url);

// `part`, a piece of `url`, as a message about `url` may quote it: "***" when it overlaps what
// may be a password (url_password_ranges) or does not lie within `url`.
std::string url_part_shown(std::string_view url, std::string_view part);

// Offset of the first byte that does not start a well-formed UTF-8 sequence, or npos when all of
// `text` is well-formed. Overlong forms (C0 80, E0 80 80), UTF-16 surrogates (ED A0 80) and code
// points past U+10FFFF (F4 90 80 80) are not well-formed; a sequence cut off by the end of the
// text is reported at its first byte.
std::size_t invalid_utf8_at(std::string_view text);
inline bool is_utf8(std::string_view text) {
  return invalid_utf8_at(text) == std::string_view::npos;
}

// `text` with every ill-formed part replaced by U+FFFD (EF BF BD), one for each maximal subpart
// (Unicode's recommended practice): a lead byte with the continuation bytes that may follow it
// before the sequence breaks off, or one byte that starts no sequence. So the bytes 61 E4 BD 62
// ("a", a three-byte sequence cut short, "b") give "a", U+FFFD, "b", and C0 80 (an overlong form)
// gives two U+FFFD. Well-formed text comes back unchanged.
std::string repair_utf8(std::string_view text);

// An ASCII control character (C0 or DEL): what ends or cuts a header line, a statement's name or a
// printed text.
constexpr bool is_control(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// Joins `parts` with `sep`.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace vesmer::util
