#include "vesmer/util/text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "util/sql_url.hpp"

namespace vesmer::util {

std::string py_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest digits and decimal exponent, then Python's layout: positional notation while the
  // decimal point sits between 10^-4 and 10^16, exponent notation otherwise.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int decpt = exponent + 1;  // value = 0.d1d2... * 10^decpt

  std::string out = negative ? "-" : "";
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-decpt), '0');
      out += digits;
    } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(decpt) - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(decpt));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(decpt));
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  char exp_buf[16];
  std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  out += exp_buf;
  return out;
}

std::string py_quote(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c == static_cast<unsigned char>(quote)) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (is_control(static_cast<char>(c))) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);  // UTF-8 bytes of printable characters stay as they are
        }
    }
  }
  out += quote;
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// Whether `key`, a query key as written, names a password: libpq's own or its client key's.
// Keywords are case-sensitive to libpq, but a key in another case still holds what its writer
// meant as a password, so any case is hidden.
bool is_password_key(std::string_view key) {
  const std::string decoded = percent_decode(key).value_or(std::string(key));
  const auto same = [&](std::string_view name) {
    return std::ranges::equal(decoded, name, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
  };
  return same("password") || same("sslpassword");
}

// The userinfo part of the wide rule.
std::optional<std::pair<std::size_t, std::size_t>> userinfo_password(std::string_view url) {
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto scheme_char = [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  std::size_t scheme_colon = std::string_view::npos;
  std::size_t user = 0;
  if (at > 0 && letter(url[0])) {
    std::size_t i = 1;
    while (i < at && scheme_char(url[i])) ++i;
    if (i + 1 < at && url[i] == ':' && url[i + 1] == '/') {
      scheme_colon = i;
      user = i + 1;
      while (user < at && url[user] == '/') ++user;
    }
  }
  // The first ':' starts the password even where "user@host:port" could be read before the
  // last '@': a user name may hold a raw '@' (an e-mail address), and "ops@acme.io:1234/pw@h/db"
  // is then a password "1234/pw". Hiding a port with it is the price of never showing such a
  // password.
  if (const std::size_t colon = url.find(':', user); colon < at) return std::pair{colon + 1, at};
  if (scheme_colon != std::string_view::npos && user == scheme_colon + 2) {
    return std::pair{scheme_colon + 1, at};
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> url_password_ranges(std::string_view url) {
  Ranges out;
  if (const SqlUrlSplit split = split_sql_url(url); split.error.empty()) {
    const auto hide = [&](std::string_view piece) {
      const auto from = static_cast<std::size_t>(piece.data() - url.data());
      out.emplace_back(from, from + piece.size());
    };
    if (split.password) hide(*split.password);
    for (const auto& [key, value] : split.query) {
      if (is_password_key(key)) hide(value);
    }
    return out;
  }
  if (auto userinfo = userinfo_password(url)) out.push_back(*userinfo);
  for (std::size_t p = url.find_first_of("?&"); p != std::string_view::npos;
       p = url.find_first_of("?&", p + 1)) {
    const std::size_t eq = url.find_first_of("=?&", p + 1);
    if (eq == std::string_view::npos || url[eq] != '=' ||
        !is_password_key(url.substr(p + 1, eq - p - 1))) {
      continue;
    }
    const std::size_t value = eq + 1;
    // The first such parameter runs to the end, joined with the userinfo's range if they meet.
    if (!out.empty() && value <= out.back().second) {
      out.back() = {std::min(out.back().first, value), url.size()};
    } else {
      out.emplace_back(value, url.size());
    }
    break;
  }
  return out;
}

std::string url_part_shown(std::string_view url, std::string_view part) {
  const auto base = reinterpret_cast<std::uintptr_t>(url.data());
  const auto begin = reinterpret_cast<std::uintptr_t>(part.data());
  if (begin < base || begin - base > url.size() || part.size() > url.size() - (begin - base)) {
    return "***";
  }
  const std::size_t first = begin - base;
  for (const auto& [from, to] : url_password_ranges(url)) {
    if (first < to && from < first + part.size()) return "***";
  }
  return std::string(part);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string py_list_of(const std::vector<std::string>& rendered) {
  std::string out = "[";
  out += join(rendered, ", ");
  out += ']';
  return out;
}

std::string py_list(const std::vector<std::string>& texts) {
  std::vector<std::string> rendered;
  rendered.reserve(texts.size());
  for (const auto& t : texts) rendered.push_back(py_quote(t));
  return py_list_of(rendered);
}

namespace {

// What a lead byte allows: the sequence's length and the range of its second byte. The ranges
// shut out overlong forms, surrogates and values past U+10FFFF. Length 0: not a lead byte.
struct Lead {
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
};

Lead lead_of(unsigned char c) {
  Lead lead;
  if (c >= 0xC2 && c <= 0xDF) {
    lead.len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    lead.len = 3;
    if (c == 0xE0) lead.lo = 0xA0;
    if (c == 0xED) lead.hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    lead.len = 4;
    if (c == 0xF0) lead.lo = 0x90;
    if (c == 0xF4) lead.hi = 0x8F;
  }
  return lead;
}

}  // namespace

std::size_t invalid_utf8_at(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = lead_of(c);
    if (lead.len == 0 || i + lead.len > text.size()) return i;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < lead.lo || second > lead.hi) return i;
    for (std::size_t k = 2; k < lead.len; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return i;
    }
    i += lead.len;
  }
  return std::string_view::npos;
}

std::string repair_utf8(std::string_view text) {
  std::size_t bad = invalid_utf8_at(text);
  if (bad == std::string_view::npos) return std::string(text);
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (bad != std::string_view::npos) {
    out.append(text.substr(i, bad - i));
    // The maximal subpart at `bad`: the lead byte and the continuation bytes that still fit.
    Lead lead = lead_of(static_cast<unsigned char>(text[bad]));
    std::size_t end = bad + 1;
    while (end < bad + lead.len && end < text.size()) {
      const auto next = static_cast<unsigned char>(text[end]);
      if (next < lead.lo || next > lead.hi) break;
      lead.lo = 0x80;
      lead.hi = 0xBF;
      ++end;
    }
    out.append(kReplacement);
    i = end;
    const std::size_t rest = invalid_utf8_at(text.substr(i));
    bad = rest == std::string_view::npos ? rest : i + rest;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace vesmer::util
