#include "sql/internal/pg_decode.hpp"

#include <optional>
#include <string>

#include "sql/internal/pg_datetime.hpp"
#include "sql/internal/value_text.hpp"
#include "vesmer/util/time.hpp"

namespace vesmer::sql::internal::pg {
namespace {

// The days Date and DateTime hold: the years 1 to 9999.
constexpr std::int64_t kFirstDay = kMinDate.time_since_epoch().count();
constexpr std::int64_t kLastDay = kMaxDate.time_since_epoch().count();

bool in_range(std::int64_t days) { return days >= kFirstDay && days <= kLastDay; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Either form bytea_output gives: hex (\x01ff) or escape (a byte as itself, a backslash doubled,
// any other byte as \ooo in octal). An escaped text never starts with \x, so the start tells
// them apart and a session's bytea_output never matters.
std::optional<std::string> decode_bytea(std::string_view s) {
  std::string out;
  if (s.starts_with("\\x")) {
    if (s.size() % 2 != 0) return std::nullopt;
    out.resize((s.size() - 2) / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const int high = hex_value(s[2 + 2 * i]);
      const int low = hex_value(s[3 + 2 * i]);
      if (high < 0 || low < 0) return std::nullopt;
      out[i] = static_cast<char>(high * 16 + low);
    }
    return out;
  }
  out.reserve(s.size());
  const auto octal = [](char c, char last) { return c >= '0' && c <= last; };
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      out += s[i++];
    } else if (i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      i += 2;
    } else if (i + 3 < s.size() && octal(s[i + 1], '3') && octal(s[i + 2], '7') &&
               octal(s[i + 3], '7')) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 4;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

ColumnKind kind_of(TypeOid oid) {
  switch (oid) {
    case kBool:
      return ColumnKind::kBool;
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      return ColumnKind::kInt64;
    case kFloat4:
    case kFloat8:
      return ColumnKind::kFloat64;
    case kNumeric:
      return ColumnKind::kDecimal;
    case kBytea:
      return ColumnKind::kBytes;
    case kDate:
      return ColumnKind::kDate;
    case kTimestamp:
    case kTimestamptz:
      return ColumnKind::kDateTime;
    default:
      return ColumnKind::kText;
  }
}

void decode_text(TypeOid oid, std::string_view s, std::size_t col, ResultSink& sink) {
  switch (oid) {
    case kBool:
      return sink.add_bool(col, s == "t");
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      if (auto v = parse_int(s)) return sink.add_int(col, *v);
      break;
    case kFloat4:
    case kFloat8:
      if (auto v = parse_double(s)) return sink.add_double(col, *v);
      break;
    case kNumeric:
      if (s == "NaN" || s == "Infinity" || s == "-Infinity") {
        return sink.add_double(col, *parse_double(s));
      }
      return sink.add_decimal_text(col, s);
    case kBytea:
      if (auto b = decode_bytea(s)) return sink.add_bytes(col, *b);
      break;
    // A date or timestamp outside the years 1-9999 has a longer year or " BC", infinity is a
    // word: they fail these four-digit parsers and stay text.
    case kDate:
      if (auto d = parse_date_text(s)) return sink.add_date(col, *d);
      break;
    case kTimestamp:
      if (auto t = parse_datetime_text(s)) return sink.add_datetime(col, *t, "");
      break;
    case kTimestamptz:
      // Written in the session's zone, so the instant decides: 10000-01-01 07:59:59+08 is within
      // the years, 0001-01-01 08:05:42+08:05:43 is not.
      if (auto t = parse_timestamptz(s); t && in_range(t->days)) {
        return sink.add_datetime(col, t->days * kMicrosPerDay + t->micros, "UTC");
      }
      break;
    default:
      break;
  }
  sink.add_text(col, s);
}

}  // namespace vesmer::sql::internal::pg
