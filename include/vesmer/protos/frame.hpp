// The message frame codec, written once over a registry of message types. client_msg.hpp and
// node_msg.hpp offer it over their own registries; most callers use those. The frame layout is
// described in src/protos/README.md. The codec keeps no state and a Registry is immutable once
// built, so every function here may run on several threads at once.
//
// Example:
//   std::string frame = vesmer::protos::serialize(ping);           // 8-byte header + payload
//   auto msg = vesmer::protos::deserialize(registry, frame);        // a new message, caller owns
//   it
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace vesmer::protos {

// Frame header: length word (bytes 0-3) then type word (bytes 4-7), both unsigned 32-bit
// big-endian; see src/protos/README.md.
inline constexpr std::size_t kFrameHeaderSize = 8;
inline constexpr std::size_t kFrameTypeOffset = 4;
inline constexpr std::uint64_t kMaxFrameLength = 0xFFFFFFFFu;

// A payload that does not parse as the message type its number maps to. Its text names the type
// and never contains "not registered", by which callers tell the two decoding failures apart.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One registered message type: its type number and the default instance of the generated type.
struct RegistryEntry {
  std::uint32_t number;
  const google::protobuf::Message* prototype;
};

// An immutable map from type number to message type, ordered by number.
class Registry {
 public:
  // Throws std::logic_error when a number appears twice or a prototype is null.
  Registry(std::initializer_list<RegistryEntry> entries);

  bool contains(std::int64_t number) const { return find(number) != nullptr; }
  // The prototype for `number`, or nullptr.
  const google::protobuf::Message* find(std::int64_t number) const;
  // The prototype for `number`; std::out_of_range "message type N not registered" when absent.
  const google::protobuf::Message& at(std::int64_t number) const;
  std::size_t size() const { return entries_.size(); }
  std::vector<RegistryEntry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<RegistryEntry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<RegistryEntry> entries_;
};

// A constant handle to a registry built on first use by `Get` (a function-local static), so a
// handle can be a namespace-scope constant that is safe to use during static initialisation.
template <const Registry& (*Get)()>
struct RegistryHandle {
  bool contains(std::int64_t number) const { return Get().contains(number); }
  const google::protobuf::Message* find(std::int64_t number) const { return Get().find(number); }
  const google::protobuf::Message& at(std::int64_t number) const { return Get().at(number); }
  std::size_t size() const { return Get().size(); }
  auto begin() const { return Get().begin(); }
  auto end() const { return Get().end(); }
  const Registry& registry() const { return Get(); }
};

// Frames `proto_message`: length word, type word (the message's own integer field msg_type, 0 when
// unset), then the Protocol Buffers encoding. Consults no registry.
// Throws std::out_of_range when the message has no field msg_type, std::invalid_argument when that
// field is not an integer, std::overflow_error when msg_type is negative or above 4294967295 or
// the frame would exceed 4294967295 bytes, and std::runtime_error when the message is above the
// 2 GiB that the Protocol Buffers library can encode.
std::string serialize(const google::protobuf::Message& proto_message);

// A new message of the type `message_type` maps to in `registry`, parsed from `raw_message` (a
// payload alone). Throws std::runtime_error "message type N not registered" for a number not in
// the registry and DecodeError for a payload that does not parse.
std::unique_ptr<google::protobuf::Message> parse_proto_message(const Registry& registry,
                                                               std::int64_t message_type,
                                                               std::string_view raw_message);

// Decodes a whole frame: the type word chooses the type, every byte after the header is payload,
// the length word is not read. An input shorter than 8 bytes reads the type bytes it has as the
// high-order bytes (missing ones count as zero) and has an empty payload. Errors as above.
std::unique_ptr<google::protobuf::Message> deserialize(const Registry& registry,
                                                       std::string_view raw_response);

// Decodes `raw_response` as a payload alone (no header stripped) of type `message_type`.
std::unique_ptr<google::protobuf::Message> deserialize(const Registry& registry,
                                                       std::string_view raw_response,
                                                       std::int64_t message_type);

}  // namespace vesmer::protos
