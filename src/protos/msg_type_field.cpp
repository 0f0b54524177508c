#include "protos/msg_type_field.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <array>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace vesmer::protos::internal {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

constexpr std::uint64_t kMaxTypeWord = 0xFFFFFFFFu;

[[noreturn]] void type_word_overflow(const std::string& value) {
  throw std::overflow_error("msg_type " + value +
                            " does not fit the frame's unsigned 32-bit type word");
}

std::uint32_t checked(std::int64_t value) {
  if (value < 0 || value > static_cast<std::int64_t>(kMaxTypeWord)) {
    type_word_overflow(std::to_string(value));
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t checked_unsigned(std::uint64_t value) {
  if (value > kMaxTypeWord) type_word_overflow(std::to_string(value));
  return static_cast<std::uint32_t>(value);
}

MsgTypeField describe(const Message& message) {
  const auto* descriptor = message.GetDescriptor();
  // Travelling messages declare msg_type first; checking that field's name spares the by-name
  // lookup in the common case.
  const FieldDescriptor* field =
      descriptor->field_count() > 0 && descriptor->field(0)->name() == "msg_type"
          ? descriptor->field(0)
          : descriptor->FindFieldByName("msg_type");
  if (field == nullptr) {
    throw std::out_of_range("message " + descriptor->full_name() + " has no field msg_type");
  }
  if (field->is_repeated()) {
    throw std::invalid_argument("field msg_type of " + descriptor->full_name() +
                                " is repeated, not an integer");
  }
  bool in_payload = false;
  switch (field->type()) {
    case FieldDescriptor::TYPE_INT32:
      in_payload = field->default_value_int32() == 0;
      break;
    case FieldDescriptor::TYPE_INT64:
      in_payload = field->default_value_int64() == 0;
      break;
    case FieldDescriptor::TYPE_UINT32:
      in_payload = field->default_value_uint32() == 0;
      break;
    case FieldDescriptor::TYPE_UINT64:
      in_payload = field->default_value_uint64() == 0;
      break;
    case FieldDescriptor::TYPE_ENUM:
      in_payload = field->default_value_enum()->number() == 0;
      break;
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_SFIXED64:
      break;  // integers, read through reflection
    default:
      throw std::invalid_argument("field msg_type of " + descriptor->full_name() +
                                  " is not an integer");
  }
  return {field, in_payload};
}

std::uint32_t from_reflection(const Message& message, const FieldDescriptor* field) {
  const auto* reflection = message.GetReflection();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return checked(reflection->GetInt32(message, field));
    case FieldDescriptor::CPPTYPE_INT64:
      return checked(reflection->GetInt64(message, field));
    case FieldDescriptor::CPPTYPE_UINT32:
      return reflection->GetUInt32(message, field);
    case FieldDescriptor::CPPTYPE_UINT64:
      return checked_unsigned(reflection->GetUInt64(message, field));
    default:  // CPPTYPE_ENUM; describe() let no other type through
      return checked(reflection->GetEnumValue(message, field));
  }
}

// Reads one varint at `pos`; false when the input ends inside it or it runs past ten bytes.
bool read_varint(std::string_view in, std::size_t& pos, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && pos < in.size(); shift += 7) {
    const auto byte = static_cast<std::uint8_t>(in[pos++]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Finds the varint field `number` among the top-level fields of `payload`. Encoders write known
// fields in ascending number order, so the search stops at the first higher number. False when
// the payload holds something this reader does not walk (groups), so the caller falls back.
bool find_varint(std::string_view payload, int number, std::uint64_t& value, bool& found) {
  found = false;
  std::size_t pos = 0;
  while (pos < payload.size()) {
    std::uint64_t tag = 0;
    if (!read_varint(payload, pos, tag)) return false;
    const std::uint64_t field_number = tag >> 3;
    const auto wire_type = static_cast<int>(tag & 7);
    if (field_number > static_cast<std::uint64_t>(number)) return true;
    std::uint64_t scratch = 0;
    switch (wire_type) {
      case 0:
        if (!read_varint(payload, pos, scratch)) return false;
        if (field_number == static_cast<std::uint64_t>(number)) {
          value = scratch;
          found = true;
        }
        break;
      case 1:
        pos += 8;
        break;
      case 2:
        if (!read_varint(payload, pos, scratch) || scratch > payload.size() - pos) return false;
        pos += static_cast<std::size_t>(scratch);
        break;
      case 5:
        pos += 4;
        break;
      default:
        return false;
    }
    if (pos > payload.size()) return false;
  }
  return true;
}

}  // namespace

MsgTypeField msg_type_field(const Message& message) {
  // Generated classes map one-to-one to descriptors, so their class identifies the answer. Other
  // implementations (dynamic messages) share one class across types and are never memoised.
  struct Slot {
    const std::type_info* type;
    MsgTypeField where;
  };
  constexpr std::size_t kSlots = 8;
  thread_local std::array<Slot, kSlots> memo{};
  thread_local std::size_t next = 0;

  const std::type_info* type = &typeid(message);
  for (const Slot& slot : memo) {
    if (slot.type == type) return slot.where;
  }
  const MsgTypeField where = describe(message);
  if (message.GetReflection()->GetMessageFactory() ==
      google::protobuf::MessageFactory::generated_factory()) {
    memo[next] = {type, where};
    next = (next + 1) % kSlots;
  }
  return where;
}

std::uint32_t msg_type_value(const Message& message, const MsgTypeField& where,
                             std::string_view payload) {
  std::uint64_t raw = 0;
  bool found = false;
  if (!where.in_payload || !find_varint(payload, where.field->number(), raw, found)) {
    return from_reflection(message, where.field);
  }
  if (!found) return 0;  // an unset field is not encoded, and its value is 0
  switch (where.field->type()) {
    case FieldDescriptor::TYPE_INT64:
      return checked(static_cast<std::int64_t>(raw));
    case FieldDescriptor::TYPE_UINT32:
      return static_cast<std::uint32_t>(raw);
    case FieldDescriptor::TYPE_UINT64:
      return checked_unsigned(raw);
    default:  // int32 and enums: a negative value is encoded sign-extended to 64 bits
      return checked(static_cast<std::int32_t>(static_cast<std::uint32_t>(raw)));
  }
}

}  // namespace vesmer::protos::internal
