#include "quex/node_sdk/order_zone.hpp"

#include "vesmer/quex/node_sdk/node.hpp"

namespace vesmer::quex::node_sdk::internal {

const date::time_zone* order_zone() {
  static const date::time_zone* zone = date::locate_zone(kOrderZone);
  return zone;
}

// Range-checked (std::out_of_range): order times arrive from the manager and the broker counter.
LocalTime order_local(SysTime t) { return to_local(order_zone(), t); }

SysTime order_instant(LocalTime t) { return to_sys(order_zone(), t); }

}  // namespace vesmer::quex::node_sdk::internal
