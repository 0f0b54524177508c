/*
 * Frames Protocol Buffers messages as a fixed header followed by the encoded payload. The header
 * holds a big-endian length word that counts header and payload, then a big-endian type word at
 * kFrameTypeOffset. serialize takes the type from the message's own msg_type field through
 * msg_type_field and msg_type_value, so it needs no Registry. The Registry sorts its
 * number-to-prototype entries once when it is built, which lets find use binary search.
 * deserialize reads the type word from the header, looks up the prototype and parses the payload
 * into a new message of that type.
 */
#include "vesmer/protos/frame.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <climits>

#include "protos/msg_type_field.hpp"
#include "protos/protobuf_log.hpp"

namespace vesmer::protos {
namespace {

using google::protobuf::Message;

std::string not_registered(std::int64_t number) {
  return "message type " + std::to_string(number) + " not registered";
}

// Most significant byte first: 0x01020304 is written as 01 02 03 04.
void put_u32_be(char* out, std::uint32_t value) {
  out[0] = static_cast<char>(value >> 24);
  out[1] = static_cast<char>(value >> 16);
  out[2] = static_cast<char>(value >> 8);
  out[3] = static_cast<char>(value);
}

// The type word: bytes 4-7 big-endian; of a shorter input, the bytes it has are the high-order
// ones and the missing ones count as zero.
std::uint32_t frame_type(std::string_view raw_response) {
  // Each step shifts in one byte or, past the end of the input, a zero. With six bytes of input,
  // bytes 4 and 5 fill the top sixteen bits.
  std::uint32_t type = 0;
  for (std::size_t i = kFrameTypeOffset; i < kFrameHeaderSize; ++i) {
    type <<= 8;
    if (i < raw_response.size()) type |= static_cast<std::uint8_t>(raw_response[i]);
  }
  return type;
}

}  // namespace

// find's lower_bound relies on this sort. After sorting, equal numbers sit next to each other, so
// one pass finds duplicates and null prototypes, each of which throws std::logic_error.
Registry::Registry(std::initializer_list<RegistryEntry> entries) : entries_(entries) {
  internal::route_protobuf_log();
  std::sort(entries_.begin(), entries_.end(),
            [](const RegistryEntry& a, const RegistryEntry& b) { return a.number < b.number; });
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].prototype == nullptr) {
      throw std::logic_error("registry entry " + std::to_string(entries_[i].number) +
                             " has no message type");
    }
    if (i > 0 && entries_[i].number == entries_[i - 1].number) {
      throw std::logic_error("registry number " + std::to_string(entries_[i].number) +
                             " appears twice");
    }
  }
}

const Message* Registry::find(std::int64_t number) const {
  // Out-of-range numbers are rejected before the cast to 32 bits, so a negative number cannot wrap
  // onto a registered one.
  if (number < 0 || number > static_cast<std::int64_t>(kMaxFrameLength)) return nullptr;
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), static_cast<std::uint32_t>(number),
      [](const RegistryEntry& entry, std::uint32_t key) { return entry.number < key; });
  if (it == entries_.end() || it->number != number) return nullptr;
  return it->prototype;
}

// Like find, but an unknown number throws std::out_of_range.
const Message& Registry::at(std::int64_t number) const {
  const Message* prototype = find(number);
  if (prototype == nullptr) throw std::out_of_range(not_registered(number));
  return *prototype;
}

std::string serialize(const Message& proto_message) {
  internal::route_protobuf_log();  // also for a program that frames but never decodes
  // A message without a usable msg_type fails before anything is encoded.
  const internal::MsgTypeField where = internal::msg_type_field(proto_message);
  // ByteSizeLong also caches the sizes that the encoding call below reuses.
  const std::size_t payload_size = proto_message.ByteSizeLong();
  // The length word counts the header too, so the payload limit is the maximum minus the header
  // size.
  if (payload_size > kMaxFrameLength - kFrameHeaderSize) {
    throw std::overflow_error("frame of " + std::to_string(payload_size + kFrameHeaderSize) +
                              " bytes does not fit the frame's unsigned 32-bit length word");
  }
  if (payload_size > static_cast<std::size_t>(INT_MAX)) {
    throw std::runtime_error("message " + proto_message.GetDescriptor()->full_name() + " of " +
                             std::to_string(payload_size) +
                             " bytes exceeds the 2 GiB that Protocol Buffers can encode");
  }
  // One allocation: the payload is encoded straight behind the header, using the sizes that
  // ByteSizeLong has just cached.
  std::string frame(kFrameHeaderSize + payload_size, '\0');
  auto* payload = reinterpret_cast<std::uint8_t*>(frame.data() + kFrameHeaderSize);
  // If the end differs from what the cached size predicted, the message changed in between.
  const std::uint8_t* end = proto_message.SerializeWithCachedSizesToArray(payload);
  if (end != payload + payload_size) {
    throw std::logic_error("message " + proto_message.GetDescriptor()->full_name() +
                           " changed while it was being framed");
  }
  // Read after encoding, since the value may be taken from the encoded bytes.
  const std::uint32_t type = internal::msg_type_value(
      proto_message, where, std::string_view(frame).substr(kFrameHeaderSize));
  // The header words are filled last, into the zeros the frame was created with.
  put_u32_be(frame.data(), static_cast<std::uint32_t>(kFrameHeaderSize + payload_size));
  put_u32_be(frame.data() + kFrameTypeOffset, type);
  return frame;
}

// Unlike Registry::at, an unknown type raises std::runtime_error. New gives an empty message of
// the prototype's type to parse into.
std::unique_ptr<Message> parse_proto_message(const Registry& registry, std::int64_t message_type,
                                             std::string_view raw_message) {
  const Message* prototype = registry.find(message_type);
  if (prototype == nullptr) throw std::runtime_error(not_registered(message_type));
  std::unique_ptr<Message> message(prototype->New());
  // ParseFromArray takes an int size; a longer payload cannot be a valid message.
  if (raw_message.size() > static_cast<std::size_t>(INT_MAX) ||
      !message->ParseFromArray(raw_message.data(), static_cast<int>(raw_message.size()))) {
    throw DecodeError("Error parsing message with type '" + prototype->GetTypeName() + "'");
  }
  return message;
}

std::unique_ptr<Message> deserialize(const Registry& registry, std::string_view raw_response) {
  // Input no longer than the header yields an empty payload; the length word is not read.
  const std::string_view payload = raw_response.size() > kFrameHeaderSize
                                       ? raw_response.substr(kFrameHeaderSize)
                                       : std::string_view();
  return parse_proto_message(registry, frame_type(raw_response), payload);
}

// Here raw_response is a bare payload with no header, and the caller supplies the type.
std::unique_ptr<Message> deserialize(const Registry& registry, std::string_view raw_response,
                                     std::int64_t message_type) {
  return parse_proto_message(registry, message_type, raw_response);
}

}  // namespace vesmer::protos
