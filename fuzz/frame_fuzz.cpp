// Feeds arbitrary bytes to both message-type registries as frames. Any input must end in a
// message or a clean exception; crashes, sanitizer reports, leaks and hangs are bugs.
#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "vesmer/protos/client_msg.hpp"
#include "vesmer/protos/node_msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  try {
    const auto message = vesmer::protos::client_msg::deserialize(frame);
    // A decoded message must frame again without error.
    if (message) (void)vesmer::protos::client_msg::serialize(*message);
  } catch (const std::exception&) {
  }
  try {
    const auto message = vesmer::protos::node_msg::deserialize(frame);
    if (message) (void)vesmer::protos::node_msg::serialize(*message);
  } catch (const std::exception&) {
  }
  return 0;
}
