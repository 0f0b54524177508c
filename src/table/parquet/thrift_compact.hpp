// The Thrift compact protocol, as far as Parquet's footer and page headers use it: a pull reader
// over a byte range that checks every length against the bytes left, and an appending writer.
// Both are plain values used by one thread; the reader never owns the bytes it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesmer::parquet::thrift {

// Wire types of the compact protocol (the low nibble of a field header).
enum class Type : std::uint8_t {
  kStop = 0,
  kBoolTrue = 1,
  kBoolFalse = 2,
  kByte = 3,
  kI16 = 4,
  kI32 = 5,
  kI64 = 6,
  kDouble = 7,
  kBinary = 8,
  kList = 9,
  kSet = 10,
  kMap = 11,
  kStruct = 12,
};

struct FieldHeader {
  std::int16_t id = 0;
  Type type = Type::kStop;
};

struct ListHeader {
  std::uint32_t size = 0;
  Type element = Type::kStop;
};

// Throws std::runtime_error("... corrupt Thrift data ...") on any malformed or truncated input.
class CompactReader {
 public:
  CompactReader(const std::uint8_t* data, std::size_t size) : pos_(data), end_(data + size) {}

  std::size_t consumed(const std::uint8_t* start) const { return pos_ - start; }
  const std::uint8_t* position() const { return pos_; }

  // Struct traversal: call begin_struct, then read_field until it returns a header of kStop;
  // end_struct restores the field-id base of the enclosing struct.
  void begin_struct();
  FieldHeader read_field();
  void end_struct();

  bool read_bool(const FieldHeader& h);  // a bool field: the value sits in the header
  bool read_bool_element();              // a bool inside a list
  std::int8_t read_byte();
  std::int16_t read_i16();
  std::int32_t read_i32();
  std::int64_t read_i64();
  double read_double();
  std::string_view read_binary();
  std::string read_string() { return std::string(read_binary()); }
  ListHeader read_list();

  // Skips one value of the given type, nested values included.
  void skip(Type type);

 private:
  std::uint64_t read_varint();
  std::uint8_t next_byte();
  void skip_value(Type type, int depth);
  void skip_element(Type type, int depth);

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
  std::vector<std::int16_t> field_base_;
  std::int16_t last_id_ = 0;
};

class CompactWriter {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}

  void begin_struct();
  void end_struct();  // writes the stop byte

  void field_i32(std::int16_t id, std::int32_t v);
  void field_i64(std::int16_t id, std::int64_t v);
  void field_bool(std::int16_t id, bool v);
  void field_byte(std::int16_t id, std::int8_t v);
  void field_binary(std::int16_t id, std::string_view v);
  // Opens a nested struct field; close it with end_struct().
  void field_struct(std::int16_t id);
  // Opens a list field; the elements follow with the element writers below.
  void field_list(std::int16_t id, Type element, std::uint32_t size);

  void element_i32(std::int32_t v) { write_varint(zigzag(v)); }
  void element_binary(std::string_view v);

 private:
  static std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
  }
  void field_header(std::int16_t id, Type type);
  void write_varint(std::uint64_t v);

  std::string& out_;
  std::vector<std::int16_t> field_base_;
  std::int16_t last_id_ = 0;
};

}  // namespace vesmer::parquet::thrift
