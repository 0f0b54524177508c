// Per-value conversions from stored Parquet values to the table's physical types. Each is a
// small function object the column decoder inlines into its loops; each throws
// std::runtime_error for a stored value its target type cannot hold, never wraps around.
// Stateless, so safe on any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "table/parquet/encoding/plain.hpp"

namespace vesmer::parquet {

__extension__ using int128_t = __int128;
__extension__ using uint128_t = unsigned __int128;

struct Identity {
  template <class T>
  T operator()(T v) const {
    return v;
  }
};

// INT_8, INT_16 and UINT_8 annotations on INT32.
struct NarrowInt16 {
  std::int16_t operator()(std::int32_t v) const {
    if (v < std::numeric_limits<std::int16_t>::min() ||
        v > std::numeric_limits<std::int16_t>::max()) {
      throw std::runtime_error("value " + std::to_string(v) + " outside its 8/16-bit annotation");
    }
    return static_cast<std::int16_t>(v);
  }
};

struct Uint32ToInt64 {
  std::int64_t operator()(std::int32_t v) const { return static_cast<std::uint32_t>(v); }
};

struct Uint64ToInt64 {
  std::int64_t operator()(std::int64_t v) const {
    if (v < 0) {
      throw std::runtime_error("unsigned value " + std::to_string(static_cast<std::uint64_t>(v)) +
                               " is above the int64 range of the column");
    }
    return v;
  }
};

struct MillisToMicros {
  std::int64_t operator()(std::int64_t v) const {
    std::int64_t out;
    if (__builtin_mul_overflow(v, 1000, &out)) {
      throw std::runtime_error("timestamp out of range");
    }
    return out;
  }
};

// Rounds toward the past, so an instant never moves into the next microsecond.
struct NanosToMicros {
  std::int64_t operator()(std::int64_t v) const {
    const std::int64_t q = v / 1000;
    return (v % 1000 < 0) ? q - 1 : q;
  }
};

// Nanoseconds of the day and the Julian day number.
struct Int96ToMicros {
  std::int64_t operator()(const encoding::Int96& v) const {
    constexpr std::int64_t kUnixEpochJulianDay = 2440588;
    constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
    std::int64_t nanos;
    std::int32_t day;
    std::memcpy(&nanos, v.bytes, 8);
    std::memcpy(&day, v.bytes + 8, 4);
    std::int64_t micros;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(day) - kUnixEpochJulianDay, kMicrosPerDay,
                               &micros) ||
        __builtin_add_overflow(micros, NanosToMicros{}(nanos), &micros)) {
      throw std::runtime_error("INT96 timestamp out of range");
    }
    return micros;
  }
};

struct ToInt128 {
  int128_t operator()(std::int64_t v) const { return v; }
};

// Big-endian two's complement of up to 16 bytes; longer values hold more digits than a table
// decimal (38) can.
struct DecimalFromBytes {
  int128_t operator()(const encoding::ByteView& v) const {
    std::size_t n = v.size;
    const auto* p = reinterpret_cast<const std::uint8_t*>(v.data);
    if (n == 0) return 0;
    const bool negative = (p[0] & 0x80) != 0;
    // Leading sign bytes carry no digits.
    while (n > 16 && p[0] == (negative ? 0xFF : 0x00)) {
      ++p;
      --n;
    }
    if (n > 16) throw std::runtime_error("decimal value wider than 16 bytes");
    uint128_t u = negative ? ~static_cast<uint128_t>(0) : 0;
    for (std::size_t i = 0; i < n; ++i) u = (u << 8) | p[i];
    return static_cast<int128_t>(u);
  }
};

}  // namespace vesmer::parquet
