// The JSON text of an order's algorithm parameters as the node stores it in
// intra_order.algo_params, and the reading of its begin and end times back.
//
// Written form: one object with the keys algo_name, begin_time, end_time, duration_seconds,
// interval_seconds, order_price_level, shift_price_tick, price_limit, max_active_order_nums,
// price_cage, custom_param in that order; ", " between members, ": " after keys, no other blank;
// every character outside ASCII as \uXXXX (lower-case hex, surrogate pairs beyond U+FFFF);
// doubles in their shortest round-trip text, non-finite ones as NaN, Infinity, -Infinity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vesmer/protos/node_msg_types.hpp"

namespace vesmer::quex::node_sdk::internal {

std::string algo_params_json(const protos::node_msg::AlgoParams& params);

struct AlgoTimes {
  std::optional<std::int64_t> begin_time;  // present and not 0
  std::optional<std::int64_t> end_time;
};
// Throws std::invalid_argument when the text is no JSON object or a time is not an integer.
AlgoTimes read_algo_times(const std::string& json);

}  // namespace vesmer::quex::node_sdk::internal
