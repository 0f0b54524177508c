// How serialize finds the value of a message's field msg_type. Reflection costs more than
// encoding a small message, so for generated classes the field is looked up once per class and
// thread, and its value is read back from the encoded payload instead. Thread-safe: the memo is
// per thread and holds only descriptors, which live as long as the process.
#pragma once

#include <cstdint>
#include <string_view>

namespace google::protobuf {
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

namespace vesmer::protos::internal {

struct MsgTypeField {
  const google::protobuf::FieldDescriptor* field;
  // The field is a varint whose unset value is 0, so the encoding alone gives its value.
  bool in_payload;
};

// The field msg_type of `message`'s type. Throws std::out_of_range when there is none and
// std::invalid_argument when it is repeated or not an integer.
MsgTypeField msg_type_field(const google::protobuf::Message& message);

// The value of `where.field` in `message`, whose encoding is `payload`. Throws
// std::overflow_error for a value outside 0 to 4294967295.
std::uint32_t msg_type_value(const google::protobuf::Message& message, const MsgTypeField& where,
                             std::string_view payload);

}  // namespace vesmer::protos::internal
