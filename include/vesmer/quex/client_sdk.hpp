// The strategy client kit: `BaseStrategy`, from which a trading strategy derives to talk to the
// strategy gateway, with its settings record, request queue and error kind. See
// client_sdk/base_strategy.hpp for threads and lifetime; src/quex/client_sdk/README.md for the
// connections and the I/O thread.
#pragma once

#include "vesmer/quex/client_sdk/base_strategy.hpp"
#include "vesmer/quex/client_sdk/request_queue.hpp"
#include "vesmer/quex/client_sdk/types.hpp"

namespace vesmer {
// The kit under its short name.
namespace quex_client = quex::client_sdk;
}  // namespace vesmer
