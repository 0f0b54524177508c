#include "sql/internal/pg_decode.hpp"

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sql/internal/pg_datetime.hpp"
#include "sql/internal/value_text.hpp"
#include "vesmer/util/time.hpp"

namespace vesmer::sql::internal::pg {
namespace {

// Days between 1970-01-01 and PostgreSQL's epoch 2000-01-01.
constexpr std::int64_t kPgEpochDays = 10957;
// The days Date and DateTime hold: the years 1 to 9999.
constexpr std::int64_t kFirstDay = kMinDate.time_since_epoch().count();
constexpr std::int64_t kLastDay = kMaxDate.time_since_epoch().count();

bool in_range(std::int64_t days) { return days >= kFirstDay && days <= kLastDay; }

template <class T>
T load_be(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(T) == 2)
    return static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
  if constexpr (sizeof(T) == 4)
    return static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
  if constexpr (sizeof(T) == 8)
    return static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
}

double load_double(const char* p) {
  const auto bits = load_be<std::uint64_t>(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

float load_float(const char* p) {
  const auto bits = load_be<std::uint32_t>(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A float4 widened through its shortest text, so 1.1 reads as 1.1 as in text results.
double widen(float f) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

// Binary numeric: ndigits, weight, sign, dscale (int16 each), then base-10000 digits, the first
// worth 10000^weight. Read as a Decimal at scale dscale, each digit's units are worth
// 10^(4 * (weight - i) + dscale); the decimal places of a digit below dscale are zeros (the server
// rounds to dscale), so they are dropped before the 38-digit bound is checked.
void decode_numeric(const char* p, int len, std::size_t col, ResultSink& sink) {
  if (len < 8) throw std::runtime_error("malformed numeric value from the server");
  const int ndigits = load_be<std::int16_t>(p);
  const int weight = load_be<std::int16_t>(p + 2);
  const auto sign = load_be<std::uint16_t>(p + 4);
  const int dscale = load_be<std::int16_t>(p + 6);
  if (sign == 0xC000) return sink.add_double(col, std::nan(""));
  if (sign == 0xD000) return sink.add_double(col, HUGE_VAL);
  if (sign == 0xF000) return sink.add_double(col, -HUGE_VAL);
  if (ndigits < 0 || dscale < 0 || len < 8 + 2 * ndigits) {
    throw std::runtime_error("malformed numeric value from the server");
  }
  constexpr int kMaxDigits = 38;
  constexpr int128_t kMax = [] {
    int128_t v = 1;
    for (int i = 0; i < kMaxDigits; ++i) v *= 10;
    return v - 1;
  }();
  auto overflow = [] {
    throw std::overflow_error("numeric value from the server exceeds 38 digits");
  };
  if (dscale > kMaxDigits) overflow();
  int128_t n = 0;
  auto times_ten = [&](int k) {
    for (; k > 0 && n != 0; --k) {
      if (n > kMax / 10) overflow();
      n *= 10;
    }
  };
  int exponent = 4 * weight + dscale;
  for (int i = 0; i < ndigits && exponent > -4; ++i, exponent -= 4) {
    int digit = load_be<std::int16_t>(p + 8 + 2 * i);
    const int dropped = exponent < 0 ? -exponent : 0;
    for (int k = 0; k < dropped; ++k) digit /= 10;
    times_ten(4 - dropped);
    if (n > kMax - digit) overflow();
    n += digit;
  }
  times_ten(exponent + 4);  // the last digit's own power of ten, when positive
  sink.add_decimal(col, Decimal{sign == 0x4000 ? -n : n, dscale});
}

// The UTC offset of the session's zone at `utc`, as the server writes a timestamptz in it.
std::int64_t session_offset(std::string_view zone, DayAndTime utc) {
  const date::time_zone* z = nullptr;
  try {
    z = find_zone(zone);
  } catch (const std::exception& e) {
    throw std::runtime_error(
        "cannot write a timestamptz outside the years 1-9999 in the session's "
        "time zone \"" +
        std::string(zone) + "\": " + e.what());
  }
  const date::sys_seconds at{std::chrono::seconds{utc.days * 86'400 + utc.micros / 1'000'000}};
  return z->get_info(at).offset.count();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

bool binary_decodable(TypeOid oid) {
  switch (oid) {
    case kBool:
    case kBytea:
    case kChar:
    case kName:
    case kInt8:
    case kInt2:
    case kInt4:
    case kText:
    case kOid:
    case kJson:
    case kXml:
    case kFloat4:
    case kFloat8:
    case kUnknown:
    case kBpchar:
    case kVarchar:
    case kDate:
    case kTime:
    case kTimestamp:
    case kTimestamptz:
    case kNumeric:
    case kUuid:
    case kJsonb:
      return true;
    default:
      return false;
  }
}

void decode_binary(TypeOid oid, const char* p, int len, std::size_t col, ResultSink& sink,
                   const Session& session) {
  switch (oid) {
    case kBool:
      return sink.add_bool(col, p[0] != 0);
    case kInt2:
      return sink.add_int(col, load_be<std::int16_t>(p));
    case kInt4:
      return sink.add_int(col, load_be<std::int32_t>(p));
    case kInt8:
      return sink.add_int(col, load_be<std::int64_t>(p));
    case kOid:
      return sink.add_int(col, load_be<std::uint32_t>(p));
    case kFloat4:
      return sink.add_double(col, widen(load_float(p)));
    case kFloat8:
      return sink.add_double(col, load_double(p));
    case kNumeric:
      return decode_numeric(p, len, col, sink);
    case kBytea:
      return sink.add_bytes(col, {p, static_cast<std::size_t>(len)});
    case kDate: {
      const auto days = load_be<std::int32_t>(p);
      if (days == INT32_MAX) return sink.add_text(col, "infinity");
      if (days == INT32_MIN) return sink.add_text(col, "-infinity");
      const std::int64_t since_1970 = days + kPgEpochDays;
      if (in_range(since_1970)) return sink.add_date(col, Date(date::days(since_1970)));
      std::string text;
      append_date(text, since_1970);
      return sink.add_text(col, text);
    }
    case kTimestamp:
    case kTimestamptz: {
      const auto us = load_be<std::int64_t>(p);
      if (us == INT64_MAX) return sink.add_text(col, "infinity");
      if (us == INT64_MIN) return sink.add_text(col, "-infinity");
      const DayAndTime t = split_micros(kPgEpochDays, us);
      if (in_range(t.days)) {
        return sink.add_datetime(col, t.days * kMicrosPerDay + t.micros,
                                 oid == kTimestamptz ? "UTC" : "");
      }
      std::string text;
      if (oid == kTimestamp) {
        append_timestamp(text, t);
      } else {
        append_timestamptz(text, t, session_offset(session.time_zone, t));
      }
      return sink.add_text(col, text);
    }
    case kTime: {
      const auto us = load_be<std::int64_t>(p);
      if (us < 0 || us > kMicrosPerDay) throw std::runtime_error("malformed time from the server");
      std::string text;
      append_time_of_day(text, us);
      return sink.add_text(col, text);
    }
    case kChar: {  // one byte; the server writes NUL as nothing
      const auto c = static_cast<unsigned char>(len > 0 ? p[0] : 0);
      if (c == 0) return sink.add_text(col, {});
      if (c < 0x80 || !session.octal_char) return sink.add_text(col, {p, 1});
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + (c >> 3 & 7)),
                            static_cast<char>('0' + (c & 7))};
      return sink.add_text(col, {octal, sizeof octal});
    }
    case kUuid: {
      static constexpr char kHex[] = "0123456789abcdef";
      char out[36];
      int o = 0;
      for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
        const auto b = static_cast<unsigned char>(p[i]);
        out[o++] = kHex[b >> 4];
        out[o++] = kHex[b & 15];
      }
      return sink.add_text(col, {out, 36});
    }
    case kJsonb:  // a version byte, then the JSON text
      return sink.add_text(col, len > 0 ? std::string_view(p + 1, len - 1) : std::string_view());
    default:
      return sink.add_text(col, {p, static_cast<std::size_t>(len)});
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
      return sink.add_decimal(col, Decimal::parse(s));
    case kBytea: {
      if (s.size() < 2 || s[0] != '\\' || s[1] != 'x') break;
      std::string out;
      out.reserve((s.size() - 2) / 2);
      for (std::size_t i = 2; i + 1 < s.size(); i += 2) {
        out += static_cast<char>(hex_value(s[i]) * 16 + hex_value(s[i + 1]));
      }
      return sink.add_bytes(col, out);
    }
    // A date or timestamp outside the years 1-9999 has a longer year or " BC": it fails these
    // four-digit parsers and stays text, as the binary reader writes it.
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
