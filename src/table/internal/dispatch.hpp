// Maps a column's type id to its physical C type, so each operation is written once as a template
// over that type.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "vesmer/table/types.hpp"

namespace vesmer::table_internal {

__extension__ using int128_t = __int128;
__extension__ using uint128_t = unsigned __int128;

template <class T>
struct Tag {
  using type = T;
};

// Calls f(Tag<T>{}) with the physical type of a fixed-width type id.
template <class F>
decltype(auto) dispatch_fixed(TypeId id, F&& f) {
  switch (id) {
    case TypeId::kBool:
      return f(Tag<std::uint8_t>{});
    case TypeId::kInt16:
      return f(Tag<std::int16_t>{});
    case TypeId::kInt32:
    case TypeId::kDate:
      return f(Tag<std::int32_t>{});
    case TypeId::kInt64:
    case TypeId::kDateTime:
      return f(Tag<std::int64_t>{});
    case TypeId::kFloat32:
      return f(Tag<float>{});
    case TypeId::kFloat64:
      return f(Tag<double>{});
    case TypeId::kDecimal:
      return f(Tag<int128_t>{});
    default:
      break;
  }
  throw std::logic_error("not a fixed-width column type");
}

inline bool is_fixed(TypeId id) {
  return id != TypeId::kNull && id != TypeId::kText && id != TypeId::kBinary;
}

// Equality as tables see it: NaN equals NaN.
template <class T>
bool same_value(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    return a == b || (std::isnan(a) && std::isnan(b));
  } else {
    return a == b;
  }
}

}  // namespace vesmer::table_internal

#include "vesmer/table/column.hpp"

namespace vesmer::table_internal {

// The column's validity bitmap starting at its first row (bit 0), for new value buffers that
// start there too; nullptr when no row is null.
std::shared_ptr<const Buffer> aligned_validity(const Column& c);

}  // namespace vesmer::table_internal
