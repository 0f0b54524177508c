// The logical types of table columns and the schema of a table.
//
// A `DataType` is a type id plus the parameters that belong to the type: precision and scale of a
// decimal, the IANA zone of a date-time (part of the type: a zoned column holds UTC microseconds
// shown in that zone, a column without zone holds wall-clock microseconds). Types are plain
// values, safe to copy and compare from any thread.
//
// Physical layout of each type (see column.hpp):
//   null: no buffers | bool: one uint8_t (0 or 1) per row | int16/int32/int64, float32/float64: the
//   C type | decimal: int128 unscaled values | date: int32 days since 1970-01-01 | datetime: int64
//   microseconds | text/binary: int32 or int64 offsets (rows + 1) and one byte buffer.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesmer {

enum class TypeId : std::uint8_t {
  kNull,
  kBool,
  kInt16,
  kInt32,
  kInt64,
  kFloat32,
  kFloat64,
  kDecimal,
  kText,
  kBinary,
  kDate,
  kDateTime,
};

struct DataType {
  TypeId id = TypeId::kNull;
  std::int32_t precision = 0;  // decimal only: total digits, 1..38
  std::int32_t scale = 0;      // decimal only: digits after the point
  std::string zone;            // datetime only: IANA zone name, empty for wall-clock times

  static DataType null() { return {}; }
  static DataType boolean() { return of(TypeId::kBool); }
  static DataType int16() { return of(TypeId::kInt16); }
  static DataType int32() { return of(TypeId::kInt32); }
  static DataType int64() { return of(TypeId::kInt64); }
  static DataType float32() { return of(TypeId::kFloat32); }
  static DataType float64() { return of(TypeId::kFloat64); }
  // Throws std::invalid_argument unless 1 <= precision <= 38 and 0 <= scale <= precision.
  static DataType decimal(std::int32_t precision, std::int32_t scale);
  static DataType text() { return of(TypeId::kText); }
  static DataType binary() { return of(TypeId::kBinary); }
  static DataType date() { return of(TypeId::kDate); }
  static DataType datetime(std::string zone = {}) {
    DataType t = of(TypeId::kDateTime);
    t.zone = std::move(zone);
    return t;
  }
  static DataType of(TypeId id) {
    DataType t;
    t.id = id;
    return t;
  }

  bool is_integer() const noexcept {
    return id == TypeId::kInt16 || id == TypeId::kInt32 || id == TypeId::kInt64;
  }
  bool is_float() const noexcept { return id == TypeId::kFloat32 || id == TypeId::kFloat64; }
  bool is_numeric() const noexcept { return is_integer() || is_float() || id == TypeId::kDecimal; }
  bool is_variable_width() const noexcept { return id == TypeId::kText || id == TypeId::kBinary; }
  // Bytes per row of the value buffer; 0 for null, text and binary.
  std::size_t byte_width() const noexcept;

  friend bool operator==(const DataType&, const DataType&) = default;
};

// Short names as data-frame libraries print them: null, bool, i16, i32, i64, f32, f64,
// decimal[18,4], str, binary, date, datetime[μs], datetime[μs, Asia/Shanghai].
std::string to_string(const DataType& type);
std::ostream& operator<<(std::ostream& os, const DataType& type);

// The type both sides of a concatenation or join key can be cast to without losing values:
// equal types stay; null adopts the other; integers widen; integer with float gives float64
// (float32 with float32 stays); decimals take the larger scale (and with integers stay decimal).
// Anything else has none (nullopt), for instance text with int64 or zoned with wall-clock
// date-times.
std::optional<DataType> common_type(const DataType& a, const DataType& b);

struct Field {
  std::string name;
  DataType type;
  friend bool operator==(const Field&, const Field&) = default;
};

// Column names and types in table order.
class Schema {
 public:
  Schema() = default;
  Schema(std::vector<Field> fields) : fields_(std::move(fields)) {}

  std::size_t size() const noexcept { return fields_.size(); }
  bool empty() const noexcept { return fields_.empty(); }
  const Field& operator[](std::size_t i) const { return fields_[i]; }
  const std::vector<Field>& fields() const noexcept { return fields_; }
  auto begin() const noexcept { return fields_.begin(); }
  auto end() const noexcept { return fields_.end(); }
  std::optional<std::size_t> index_of(std::string_view name) const;
  // Throws std::out_of_range naming the column when absent.
  const Field& field(std::string_view name) const;
  std::vector<std::string> names() const;

  friend bool operator==(const Schema&, const Schema&) = default;

 private:
  std::vector<Field> fields_;
};

// "{name: type, ...}", as data-frame libraries print a schema.
std::string to_string(const Schema& schema);
std::ostream& operator<<(std::ostream& os, const Schema& schema);

}  // namespace vesmer
