#include "quex/node_sdk/order_zone.hpp"

#include "vesmer/quex/node_sdk/node.hpp"

namespace vesmer::quex::node_sdk::internal {

const date::time_zone* order_zone() {
  static const date::time_zone* zone = date::locate_zone(kOrderZone);
  return zone;
}

LocalTime order_local(SysTime t) { return order_zone()->to_local(t); }

SysTime order_instant(LocalTime t) { return order_zone()->to_sys(t, date::choose::earliest); }

}  // namespace vesmer::quex::node_sdk::internal
