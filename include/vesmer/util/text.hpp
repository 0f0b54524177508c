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
