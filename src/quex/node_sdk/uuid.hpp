// Time-based (version 1) UUIDs as 36-character text, for the request ids of the node's login and
// reference queries. Callable from any thread.
#pragma once

#include <string>

#include "vesmer/util/time.hpp"

namespace vesmer::quex::node_sdk::internal {

// A version-1 UUID stamped with `now`: 100 ns ticks since 1582-10-15, a random clock sequence
// and a random node id with the multicast bit set (no hardware address is read).
std::string uuid1(SysTime now);

}  // namespace vesmer::quex::node_sdk::internal
