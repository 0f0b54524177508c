#include "quex/client_sdk/text_fields.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vesmer/util/text.hpp"

namespace vesmer::quex::client_sdk::internal {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// One field of a message's wire form: its number and, for a length-delimited one, its bytes.
struct WireField {
  std::uint64_t number = 0;
  bool delimited = false;
  std::string_view bytes;
};

// Reads a base-128 varint at `at`; false when the bytes end first.
bool read_varint(std::string_view payload, std::size_t& at, std::uint64_t& out) {
  out = 0;
  for (int shift = 0; shift < 64 && at < payload.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(payload[at++]);
    out |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Reads the field at `at` of `payload` and moves past it; false at the end, or at bytes that are
// not a message (which the codec never writes).
bool next_field(std::string_view payload, std::size_t& at, WireField& out) {
  std::uint64_t tag = 0;
  if (at >= payload.size() || !read_varint(payload, at, tag)) return false;
  out.number = tag >> 3;
  out.delimited = false;
  std::uint64_t skip = 0;
  switch (tag & 7) {
    case 0:  // varint
      return read_varint(payload, at, skip);
    case 1:  // 64-bit
      skip = 8;
      break;
    case 2: {  // length-delimited
      if (!read_varint(payload, at, skip) || skip > payload.size() - at) return false;
      out.delimited = true;
      out.bytes = payload.substr(at, static_cast<std::size_t>(skip));
      break;
    }
    case 5:  // 32-bit
      skip = 4;
      break;
    default:  // groups: never written for proto3 schemas
      return false;
  }
  if (skip > payload.size() - at) return false;
  at += static_cast<std::size_t>(skip);
  return true;
}

// The name of the field `number` in a path: with its position among the fields of that number
// before `before` when it repeats.
std::string path_name(const FieldDescriptor& field, std::string_view payload,
                      std::string_view before) {
  if (!field.is_repeated()) return field.name();
  int index = 0;
  std::size_t at = 0;
  WireField f;
  while (next_field(payload, at, f) && f.bytes.data() != before.data()) {
    if (f.number == static_cast<std::uint64_t>(field.number())) ++index;
  }
  return field.name() + "[" + std::to_string(index) + "]";
}

// The path of the first text of `payload` (a `type` message) that is not UTF-8, or nothing.
std::optional<std::string> first_malformed(const Descriptor& type, std::string_view payload) {
  std::size_t at = 0;
  WireField f;
  while (next_field(payload, at, f)) {
    if (!f.delimited || f.number > static_cast<std::uint64_t>(FieldDescriptor::kMaxNumber)) {
      continue;
    }
    const FieldDescriptor* field = type.FindFieldByNumber(static_cast<int>(f.number));
    if (field == nullptr) continue;  // a field this schema does not know
    if (field->type() == FieldDescriptor::TYPE_STRING) {
      if (!util::is_utf8(f.bytes)) return path_name(*field, payload, f.bytes);
    } else if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
      if (auto below = first_malformed(*field->message_type(), f.bytes)) {
        return path_name(*field, payload, f.bytes) + "." + *below;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void check_text_fields(const Descriptor& type, std::string_view payload) {
  if (const auto path = first_malformed(type, payload)) {
    throw std::invalid_argument(*path + " is not valid UTF-8 text");
  }
}

}  // namespace vesmer::quex::client_sdk::internal
