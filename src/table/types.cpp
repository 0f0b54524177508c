/*
 * DataType carries a type id and, for decimals and datetimes, a precision, scale or zone. Its
 * printable names here are the ones the table printer shows. common_type finds a type two values
 * can share: a null type gives way to the other, integers widen to the wider one, any float mix
 * gives float64, and decimals keep enough digits before and after the point, capped at 38. Any
 * other pair has no common type. Schema is an ordered list of named fields, looked up by name with
 * a linear scan.
 */
#include "vesmer/table/types.hpp"

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace vesmer {

DataType DataType::decimal(std::int32_t precision, std::int32_t scale) {
  // Precision must be 1 to 38 and scale 0 to precision, so decimal(5, 6) throws.
  if (precision < 1 || precision > 38 || scale < 0 || scale > precision) {
    throw std::invalid_argument("invalid decimal type: precision " + std::to_string(precision) +
                                ", scale " + std::to_string(scale));
  }
  DataType t = of(TypeId::kDecimal);
  t.precision = precision;
  t.scale = scale;
  return t;
}

// Null, text and binary have no fixed width and report 0.
std::size_t DataType::byte_width() const noexcept {
  switch (id) {
    case TypeId::kBool:
      return 1;
    case TypeId::kInt16:
      return 2;
    case TypeId::kInt32:
    case TypeId::kFloat32:
    case TypeId::kDate:
      return 4;
    case TypeId::kInt64:
    case TypeId::kFloat64:
    case TypeId::kDateTime:
      return 8;
    case TypeId::kDecimal:
      return 16;
    case TypeId::kNull:
    case TypeId::kText:
    case TypeId::kBinary:
      return 0;
  }
  return 0;
}

std::string to_string(const DataType& type) {
  switch (type.id) {
    case TypeId::kNull:
      return "null";
    case TypeId::kBool:
      return "bool";
    case TypeId::kInt16:
      return "i16";
    case TypeId::kInt32:
      return "i32";
    case TypeId::kInt64:
      return "i64";
    case TypeId::kFloat32:
      return "f32";
    case TypeId::kFloat64:
      return "f64";
    case TypeId::kDecimal:
      return "decimal[" + std::to_string(type.precision) + "," + std::to_string(type.scale) + "]";
    case TypeId::kText:
      return "str";
    case TypeId::kBinary:
      return "binary";
    case TypeId::kDate:
      return "date";
    case TypeId::kDateTime:
      return type.zone.empty() ? "datetime[μs]" : "datetime[μs, " + type.zone + "]";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, const DataType& type) { return os << to_string(type); }

namespace {

// Non-integer ids rank 0; common_type calls this only after both ids are known to be integers.
int integer_rank(TypeId id) {
  switch (id) {
    case TypeId::kInt16:
      return 1;
    case TypeId::kInt32:
      return 2;
    case TypeId::kInt64:
      return 3;
    default:
      return 0;
  }
}

// Digits an integer type needs before the decimal point.
int integer_digits(TypeId id) {
  switch (id) {
    case TypeId::kInt16:
      return 5;
    case TypeId::kInt32:
      return 10;
    default:
      return 19;
  }
}

}  // namespace

std::optional<DataType> common_type(const DataType& a, const DataType& b) {
  if (a == b) return a;
  if (a.id == TypeId::kNull) return b;
  if (b.id == TypeId::kNull) return a;
  if (a.is_integer() && b.is_integer()) {
    // On equal rank the first argument is returned.
    return integer_rank(a.id) >= integer_rank(b.id) ? a : b;
  }
  if (a.is_float() && b.is_float()) return DataType::float64();
  // Any integer width mixed with any float gives float64.
  if ((a.is_float() && b.is_integer()) || (a.is_integer() && b.is_float())) {
    return DataType::float64();
  }
  if (a.id == TypeId::kDecimal && b.id == TypeId::kDecimal) {
    const int scale = std::max(a.scale, b.scale);
    // decimal(10, 2) with decimal(8, 4) gives scale 4 and 8 whole digits, so decimal(12, 4).
    const int whole = std::max(a.precision - a.scale, b.precision - b.scale);
    return DataType::decimal(std::min(38, whole + scale), scale);
  }
  if (a.id == TypeId::kDecimal && b.is_integer()) {
    // decimal(10, 2) with int32 keeps max(8, 10) = 10 whole digits plus scale 2, giving
    // decimal(12, 2); with int64 it gives decimal(21, 2).
    return DataType::decimal(
        std::min(38, std::max(a.precision - a.scale, integer_digits(b.id)) + a.scale), a.scale);
  }
  if (b.id == TypeId::kDecimal && a.is_integer()) return common_type(b, a);
  // Pairs such as text with int64, or float64 with decimal, have no common type.
  return std::nullopt;
}

std::optional<std::size_t> Schema::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == name) return i;
  }
  return std::nullopt;
}

const Field& Schema::field(std::string_view name) const {
  if (auto i = index_of(name)) return fields_[*i];
  throw std::out_of_range("column not found: " + std::string(name));
}

std::vector<std::string> Schema::names() const {
  std::vector<std::string> out;
  out.reserve(fields_.size());
  for (const auto& f : fields_) out.push_back(f.name);
  return out;
}

// Fields are printed in order as name and type, for example {a: i64, b: str}.
std::string to_string(const Schema& schema) {
  std::string out = "{";
  for (std::size_t i = 0; i < schema.size(); ++i) {
    if (i) out += ", ";
    out += schema[i].name + ": " + to_string(schema[i].type);
  }
  return out + "}";
}

std::ostream& operator<<(std::ostream& os, const Schema& schema) { return os << to_string(schema); }

}  // namespace vesmer
