// The one zone of the node's wall-clock order times (Asia/Shanghai): order intake writes them in
// it, and the order messages read them in it, whatever the host's own zone.
#pragma once

#include "vesmer/util/time.hpp"

namespace vesmer::quex::node_sdk::internal {

const date::time_zone* order_zone();
// The wall-clock time of `t` in the order zone.
LocalTime order_local(SysTime t);
// The instant of a wall-clock time of the order zone.
SysTime order_instant(LocalTime t);

}  // namespace vesmer::quex::node_sdk::internal
