/*
 * Decodes and encodes the Thrift compact protocol. The reader pulls bytes through next_byte, which
 * throws on truncation, and decodes integers as base-128 varints undone by zigzag. Field ids are
 * delta-coded against the previous id in the same struct, so begin_struct saves the current last
 * id and resets it to 0, and end_struct restores it; the writer keeps the same stack. skip walks
 * any value recursively under a depth bound, so unknown fields can be passed over.
 */
#include "table/parquet/thrift_compact.hpp"

#include <cstring>
#include <stdexcept>

namespace vesmer::parquet::thrift {
namespace {

// Deeper nesting than any Parquet struct has means the bytes are not a footer.
constexpr int kMaxDepth = 32;

[[noreturn]] void corrupt(const char* what) {
  throw std::runtime_error(std::string("corrupt Thrift data: ") + what);
}

std::int64_t unzigzag(std::uint64_t v) {
  // The low bit is the sign and the rest the magnitude, so 0, 1, 2, 3 become 0, -1, 1, -2.
  // Example: 3 gives 1 ^ -1 = -2.
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

}  // namespace

std::uint8_t CompactReader::next_byte() {
  if (pos_ == end_) corrupt("truncated");
  return *pos_++;
}

std::uint64_t CompactReader::read_varint() {
  std::uint64_t v = 0;
  // Seven bits per byte, lowest group first; a set top bit means more bytes follow. Shifts 0 to 63
  // allow ten bytes. Example: 0xAC 0x02 gives 44 | 2 << 7 = 300.
  for (int shift = 0; shift < 64; shift += 7) {
    const std::uint8_t b = next_byte();
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
  corrupt("varint too long");
}

void CompactReader::begin_struct() {
  // The saved base lets end_struct restore the enclosing struct's delta base.
  if (field_base_.size() >= kMaxDepth) corrupt("nesting too deep");
  field_base_.push_back(last_id_);
  last_id_ = 0;
}

void CompactReader::end_struct() {
  last_id_ = field_base_.back();
  field_base_.pop_back();
}

FieldHeader CompactReader::read_field() {
  const std::uint8_t b = next_byte();
  const auto type = static_cast<Type>(b & 0x0F);
  // A zero type nibble is the stop byte, and the returned header then has id 0.
  if (type == Type::kStop) return {};
  if (static_cast<std::uint8_t>(type) > static_cast<std::uint8_t>(Type::kStruct)) {
    corrupt("unknown field type");
  }
  // The high nibble is the delta from the previous id; 0 means the full id follows as a zigzag
  // varint. Example: last id 3 and byte 0x25 give id 5, type kI32.
  const int delta = b >> 4;
  std::int16_t id;
  if (delta != 0) {
    id = static_cast<std::int16_t>(last_id_ + delta);
  } else {
    id = static_cast<std::int16_t>(unzigzag(read_varint()));
  }
  last_id_ = id;
  return {id, type};
}

bool CompactReader::read_bool(const FieldHeader& h) { return h.type == Type::kBoolTrue; }

// Only the byte value 1 reads as true.
bool CompactReader::read_bool_element() { return next_byte() == 1; }

std::int8_t CompactReader::read_byte() { return static_cast<std::int8_t>(next_byte()); }

std::int16_t CompactReader::read_i16() {
  return static_cast<std::int16_t>(unzigzag(read_varint()));
}

std::int32_t CompactReader::read_i32() {
  return static_cast<std::int32_t>(unzigzag(read_varint()));
}

std::int64_t CompactReader::read_i64() { return unzigzag(read_varint()); }

double CompactReader::read_double() {
  // Doubles are a fixed 8 bytes, not a varint; memcpy avoids an unaligned load.
  if (end_ - pos_ < 8) corrupt("truncated");
  double v;
  std::memcpy(&v, pos_, 8);
  pos_ += 8;
  return v;
}

std::string_view CompactReader::read_binary() {
  const std::uint64_t n = read_varint();
  if (n > static_cast<std::uint64_t>(end_ - pos_)) corrupt("binary length past the end");
  // The view points into the input bytes and lives only as long as they do.
  std::string_view v(reinterpret_cast<const char*>(pos_), n);
  pos_ += n;
  return v;
}

ListHeader CompactReader::read_list() {
  const std::uint8_t b = next_byte();
  // Sizes 0 to 14 fit in the high nibble; 15 means the size follows as a varint. Example: 0x35 is
  // three kI32 elements.
  std::uint64_t size = b >> 4;
  if (size == 15) size = read_varint();
  // Every element takes at least one byte, except bools in the header-less forms; a size above
  // the bytes left is corrupt either way and would otherwise drive a huge allocation.
  if (size > static_cast<std::uint64_t>(end_ - pos_)) corrupt("list size past the end");
  return {static_cast<std::uint32_t>(size), static_cast<Type>(b & 0x0F)};
}

void CompactReader::skip(Type type) { skip_value(type, 0); }

// Inside lists and maps a bool takes a byte of its own.
void CompactReader::skip_element(Type type, int depth) {
  if (type == Type::kBoolTrue || type == Type::kBoolFalse) {
    next_byte();
  } else {
    skip_value(type, depth);
  }
}

void CompactReader::skip_value(Type type, int depth) {
  if (depth > kMaxDepth) corrupt("nesting too deep");
  switch (type) {
    case Type::kBoolTrue:
    case Type::kBoolFalse:
      return;  // a bool field's value is in its header
    case Type::kByte:
      next_byte();
      return;
    case Type::kI16:
    case Type::kI32:
    case Type::kI64:
      read_varint();
      return;
    case Type::kDouble:
      read_double();
      return;
    case Type::kBinary:
      read_binary();
      return;
    case Type::kList:
    case Type::kSet: {
      const ListHeader h = read_list();
      // Depth grows per nesting level, so deeply nested lists also hit kMaxDepth.
      for (std::uint32_t i = 0; i < h.size; ++i) skip_element(h.element, depth + 1);
      return;
    }
    case Type::kMap: {
      const std::uint64_t n = read_varint();
      // An empty map is a lone zero byte with no key and value type byte after it.
      if (n == 0) return;
      if (n > static_cast<std::uint64_t>(end_ - pos_)) corrupt("map size past the end");
      const std::uint8_t kinds = next_byte();
      const auto key = static_cast<Type>(kinds >> 4);
      const auto value = static_cast<Type>(kinds & 0x0F);
      for (std::uint64_t i = 0; i < n; ++i) {
        skip_element(key, depth + 1);
        skip_element(value, depth + 1);
      }
      return;
    }
    case Type::kStruct: {
      begin_struct();
      // Fields are skipped until the stop header; begin and end keep the enclosing delta base
      // intact.
      for (FieldHeader h = read_field(); h.type != Type::kStop; h = read_field()) {
        skip_value(h.type, depth + 1);
      }
      end_struct();
      return;
    }
    // kStop as a value type, and any number outside the enum, reach the throw below.
    case Type::kStop:
      break;
  }
  corrupt("unknown value type");
}

void CompactWriter::write_varint(std::uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<char>(v));
}

void CompactWriter::field_header(std::int16_t id, Type type) {
  // Uses the short form only when the id is 1 to 15 above the previous one, mirroring read_field.
  // Example: previous 2, id 20 writes the type byte, then zigzag(20) = 40.
  const int delta = id - last_id_;
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<char>((delta << 4) | static_cast<int>(type)));
  } else {
    out_.push_back(static_cast<char>(type));
    write_varint(zigzag(id));
  }
  last_id_ = id;
}

void CompactWriter::begin_struct() {
  field_base_.push_back(last_id_);
  last_id_ = 0;
}

void CompactWriter::end_struct() {
  // The zero byte is the stop field that read_field ends on.
  out_.push_back(0);
  last_id_ = field_base_.back();
  field_base_.pop_back();
}

void CompactWriter::field_i32(std::int16_t id, std::int32_t v) {
  field_header(id, Type::kI32);
  write_varint(zigzag(v));
}

void CompactWriter::field_i64(std::int16_t id, std::int64_t v) {
  field_header(id, Type::kI64);
  write_varint(zigzag(v));
}

void CompactWriter::field_bool(std::int16_t id, bool v) {
  field_header(id, v ? Type::kBoolTrue : Type::kBoolFalse);
}

void CompactWriter::field_byte(std::int16_t id, std::int8_t v) {
  field_header(id, Type::kByte);
  out_.push_back(static_cast<char>(v));
}

void CompactWriter::field_binary(std::int16_t id, std::string_view v) {
  field_header(id, Type::kBinary);
  element_binary(v);
}

void CompactWriter::element_binary(std::string_view v) {
  write_varint(v.size());
  out_.append(v);
}

void CompactWriter::field_struct(std::int16_t id) {
  field_header(id, Type::kStruct);
  begin_struct();
}

void CompactWriter::field_list(std::int16_t id, Type element, std::uint32_t size) {
  field_header(id, Type::kList);
  // Sizes up to 14 share one byte with the element type; larger sizes write 0xF in the high nibble
  // and then a varint, as read_list expects.
  if (size < 15) {
    out_.push_back(static_cast<char>((size << 4) | static_cast<std::uint32_t>(element)));
  } else {
    out_.push_back(static_cast<char>(0xF0 | static_cast<int>(element)));
    write_varint(size);
  }
}

}  // namespace vesmer::parquet::thrift
