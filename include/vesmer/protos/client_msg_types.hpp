// Every message and enum type of client.proto (package pb_client), reachable under the client
// registry's name: client_msg::PlaceOrder is pb_client::PlaceOrder, client_msg::MD_SNAPSHOT the
// enum value. This header pulls in the large generated client.pb.h; include it only where message
// types are built or read, and client_msg.hpp where frames are only passed along. Messages follow
// the Protocol Buffers rule: any number of readers, or one writer.
//
// Example:
//   client_msg::PlaceOrder order;
//   order.set_msg_type(client_msg::MsgType::place_order);
#pragma once

#include "client.pb.h"  // IWYU pragma: export
#include "vesmer/protos/client_msg.hpp"

namespace vesmer::protos::client_msg {

// Re-export: qualified names resolve to the generated types; the registry's own names (MsgType,
// serialize, ...) take precedence over any generated name they share.
using namespace ::pb_client;  // NOLINT(google-build-using-namespace)

}  // namespace vesmer::protos::client_msg
