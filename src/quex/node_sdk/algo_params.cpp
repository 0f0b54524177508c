#include "quex/node_sdk/algo_params.hpp"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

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

AlgoTimes read_algo_times(const std::string& json) {
  nlohmann::json obj;
  try {
    obj = nlohmann::json::parse(without_non_finite(json));
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("algo_params is no JSON: ") + e.what());
  }
  if (!obj.is_object()) throw std::invalid_argument("algo_params is no JSON object: " + json);
  return AlgoTimes{read_time(obj, "begin_time"), read_time(obj, "end_time")};
}

}  // namespace vesmer::quex::node_sdk::internal
