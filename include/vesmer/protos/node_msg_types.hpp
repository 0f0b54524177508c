// Every message and enum type of the eight node schemas, reachable under the node registry's name:
// node_msg::PlaceOrder is biz::msg::PlaceOrder, node_msg::QryInstrumentReq is
// biz::msg::management::QryInstrumentReq (no two node files share a top-level name), and the
// position.proto enum values are plain constants (node_msg::kFullQuery). Include it only where
// message types are built or read, and node_msg.hpp where frames are only passed along. Messages
// follow the Protocol Buffers rule: any number of readers, or one writer.
//
// Example:
//   node_msg::LoginReq login;
//   login.set_msg_type(node_msg::MsgType::login_req);
#pragma once

#include "common.pb.h"      // IWYU pragma: export
#include "management.pb.h"  // IWYU pragma: export
#include "position.pb.h"    // IWYU pragma: export
#include "query.pb.h"       // IWYU pragma: export
#include "quote.pb.h"       // IWYU pragma: export
#include "signal.pb.h"      // IWYU pragma: export
#include "strategy.pb.h"    // IWYU pragma: export
#include "trade.pb.h"       // IWYU pragma: export
#include "vesmer/protos/node_msg.hpp"

namespace vesmer::protos::node_msg {

// Re-export: qualified names resolve to the generated types; the registry's own names (MsgType,
// serialize, ...) take precedence over any generated name they share.
using namespace ::biz::msg;              // NOLINT(google-build-using-namespace)
using namespace ::biz::msg::management;  // NOLINT(google-build-using-namespace)

}  // namespace vesmer::protos::node_msg
