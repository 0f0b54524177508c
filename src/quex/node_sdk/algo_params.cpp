#include "quex/node_sdk/algo_params.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "vesmer/util/text.hpp"

namespace vesmer::quex::node_sdk::internal {
namespace {

void append_u(std::string& out, unsigned unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

// Decodes one UTF-8 sequence at `i`; an invalid byte reads as U+FFFD.
char32_t next_code_point(const std::string& s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

void append_string(std::string& out, const std::string& s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      append_u(out, static_cast<unsigned>(cp));
    } else {
      const char32_t v = cp - 0x10000;
      append_u(out, static_cast<unsigned>(0xD800 + (v >> 10)));
      append_u(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
  }
  out += '"';
}

void append_double(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d > 0 ? "Infinity" : "-Infinity";
  } else {
    out += util::py_float(d);
  }
}

// The text with the bare words NaN, Infinity and -Infinity outside strings replaced by null, so
// a strict JSON reader takes what the writer above produces.
std::string without_non_finite(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < s.size()) {
        out += s[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') in_string = true;
    for (const std::string_view word : {"-Infinity", "Infinity", "NaN"}) {
      if (s.compare(i, word.size(), word) == 0) {
        out += "null";
        i += word.size() - 1;
        goto next;
      }
    }
    out += c;
  next:;
  }
  return out;
}

std::optional<std::int64_t> read_time(const nlohmann::json& obj, const char* name) {
  const auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    return v != 0 ? std::optional(v) : std::nullopt;
  }
  if (it->is_number_float() && it->get<double>() == 0.0) return std::nullopt;
  throw std::invalid_argument(std::string("algo_params member ") + name +
                              " is not an integer: " + it->dump());
}

}  // namespace

std::string algo_params_json(const protos::node_msg::AlgoParams& p) {
  std::string out = "{\"algo_name\": ";
  append_string(out, p.algo_name());
  out += ", \"begin_time\": " + std::to_string(p.begin_time());
  out += ", \"end_time\": " + std::to_string(p.end_time());
  out += ", \"duration_seconds\": " + std::to_string(p.duration_seconds());
  out += ", \"interval_seconds\": " + std::to_string(p.interval_seconds());
  out += ", \"order_price_level\": " + std::to_string(p.order_price_level());
  out += ", \"shift_price_tick\": " + std::to_string(p.shift_price_tick());
  out += ", \"price_limit\": ";
  append_double(out, p.price_limit());
  out += ", \"max_active_order_nums\": " + std::to_string(p.max_active_order_nums());
  out += ", \"price_cage\": ";
  append_double(out, p.price_cage());
  out += ", \"custom_param\": ";
  append_string(out, p.custom_param());
  out += "}";
  return out;
}

namespace {

// The full reading, with its errors: the text as a document.
AlgoTimes read_document(const std::string& text, const std::string& json) {
  nlohmann::json obj;
  try {
    obj = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("algo_params is no JSON: ") + e.what());
  }
  if (!obj.is_object()) throw std::invalid_argument("algo_params is no JSON object: " + json);
  return AlgoTimes{read_time(obj, "begin_time"), read_time(obj, "end_time")};
}

// The times of a plain text (ASCII, integer times), read by hand in one pass: the texts the kit
// writes. Anything it is not sure of (other characters, a time that is no plain integer, a text
// that may not be JSON) gives none, and the JSON reader then takes the text.
class PlainScanner {
 public:
  explicit PlainScanner(std::string_view s) : s_(s) {}

  std::optional<AlgoTimes> times() {
    AlgoTimes t;
    blanks();
    if (!object(0, &t)) return std::nullopt;
    blanks();
    if (i_ != s_.size()) return std::nullopt;
    return t;
  }

 private:
  static constexpr int kMaxDepth = 64;

  void blanks() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }
  bool next_is(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool word(std::string_view w) {
    if (s_.compare(i_, w.size(), w) != 0) return false;
    i_ += w.size();
    // A word runs into nothing else.
    return i_ == s_.size() || std::string_view(" \t\n\r,]}").find(s_[i_]) != std::string_view::npos;
  }
  static bool hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  // A string; its text when `text` is given and it holds no escape.
  bool string(std::string_view* text) {
    if (!next_is('"')) return false;
    const std::size_t start = ++i_;
    bool escaped = false;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        if (text != nullptr) {
          if (escaped) return false;
          *text = s_.substr(start, i_ - start);
        }
        ++i_;
        return true;
      }
      if (c < 0x20 || c >= 0x80) return false;
      if (c == '\\') {
        escaped = true;
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_];
        if (e == 'u') {
          if (i_ + 4 >= s_.size()) return false;
          for (std::size_t k = 1; k <= 4; ++k) {
            if (!hex(s_[i_ + k])) return false;
          }
          // Surrogates are left to the JSON reader, which checks their pairing.
          if (s_[i_ + 1] == 'd' || s_[i_ + 1] == 'D') {
            const char h = s_[i_ + 2];
            if (h == '8' || h == '9' || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F')) {
              return false;
            }
          }
          i_ += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
      ++i_;
    }
    return false;
  }

  // A number; its value in `integer` when it is a plain integer within range.
  bool number(std::optional<std::int64_t>* integer) {
    const std::size_t start = i_;
    if (next_is('-')) ++i_;
    if (next_is('0')) {
      ++i_;
    } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return false;
    }
    bool plain = true;
    if (next_is('.')) {
      plain = false;
      ++i_;
      if (!(i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')) return false;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (next_is('e') || next_is('E')) {
      plain = false;
      ++i_;
      if (next_is('+') || next_is('-')) ++i_;
      if (!(i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')) return false;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (integer == nullptr) return true;
    if (!plain) return false;
    std::int64_t v = 0;
    const auto r = std::from_chars(s_.data() + start, s_.data() + i_, v);
    if (r.ec != std::errc() || r.ptr != s_.data() + i_) return false;
    *integer = v;
    return true;
  }

  // A value; a time (`time` given) must be a plain integer or null.
  bool value(int depth, std::optional<std::int64_t>* time) {
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == 'n' || c == 'N' || c == 'I' || (c == '-' && s_.compare(i_, 2, "-I") == 0)) {
      if (!(word("null") || word("NaN") || word("Infinity") || word("-Infinity"))) return false;
      if (time != nullptr) *time = std::nullopt;
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::optional<std::int64_t> v;
      if (!number(time != nullptr ? &v : nullptr)) return false;
      if (time != nullptr) *time = v && *v != 0 ? v : std::nullopt;
      return true;
    }
    if (time != nullptr) return false;
    if (c == '"') return string(nullptr);
    if (c == 't') return word("true");
    if (c == 'f') return word("false");
    if (c == '{') return object(depth + 1, nullptr);
    if (c == '[') return array(depth + 1);
    return false;
  }

  // An object; at the top (`times` given) its begin and end times are kept, the later of two
  // same keys winning.
  bool object(int depth, AlgoTimes* times) {
    if (depth > kMaxDepth || !next_is('{')) return false;
    ++i_;
    blanks();
    if (next_is('}')) {
      ++i_;
      return true;
    }
    for (;;) {
      std::string_view key;
      if (!string(times != nullptr ? &key : nullptr)) return false;
      blanks();
      if (!next_is(':')) return false;
      ++i_;
      blanks();
      std::optional<std::int64_t>* time = nullptr;
      if (times != nullptr && key == "begin_time") time = &times->begin_time;
      if (times != nullptr && key == "end_time") time = &times->end_time;
      if (!value(depth, time)) return false;
      blanks();
      if (next_is('}')) {
        ++i_;
        return true;
      }
      if (!next_is(',')) return false;
      ++i_;
      blanks();
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth || !next_is('[')) return false;
    ++i_;
    blanks();
    if (next_is(']')) {
      ++i_;
      return true;
    }
    for (;;) {
      if (!value(depth, nullptr)) return false;
      blanks();
      if (next_is(']')) {
        ++i_;
        return true;
      }
      if (!next_is(',')) return false;
      ++i_;
      blanks();
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Reads the two times of an object while the text streams past, building no document; gives up
// (false) on anything but an object whose times are numbers or null, which the full reading
// then reports.
class TimesReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  AlgoTimes times;

  bool null() override { return scalar(std::nullopt, true); }
  bool boolean(bool) override { return scalar(std::nullopt, false); }
  bool number_integer(number_integer_t v) override { return scalar(v, true); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar(std::nullopt, false);
    }
    return scalar(static_cast<std::int64_t>(v), true);
  }
  bool number_float(number_float_t v, const string_t&) override {
    return scalar(std::nullopt, v == 0.0);  // a non-zero float is an error of the full reading
  }
  bool string(string_t&) override { return scalar(std::nullopt, false); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      current_ = k == "begin_time" ? &times.begin_time
                 : k == "end_time" ? &times.end_time
                                   : nullptr;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool open(bool object) {
    if (depth_ == 0 && !object) return false;              // the top level is no object
    if (depth_ == 1 && current_ != nullptr) return false;  // a time that is a container
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  // A value: the top level must be an object; at the object's own level a time takes it (the
  // later of two same keys wins, as in the document).
  bool scalar(std::optional<std::int64_t> v, bool fits) {
    if (depth_ == 0) return false;
    if (depth_ == 1 && current_ != nullptr) {
      if (!fits) return false;
      *current_ = v && *v != 0 ? v : std::nullopt;
    }
    return true;
  }

  int depth_ = 0;
  std::optional<std::int64_t>* current_ = nullptr;
};

}  // namespace

AlgoTimes read_algo_times(const std::string& json) {
  if (auto times = PlainScanner(json).times()) return *times;
  const std::string text = without_non_finite(json);
  TimesReader reader;
  bool read = false;
  try {
    read = nlohmann::json::sax_parse(text, &reader);
  } catch (const nlohmann::json::exception&) {
    read = false;
  }
  if (read) return reader.times;
  return read_document(text, json);
}

}  // namespace vesmer::quex::node_sdk::internal
