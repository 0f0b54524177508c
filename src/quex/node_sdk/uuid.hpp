// The kit's old name for the library's time-based UUID texts (util/uuid.hpp), kept while the
// node's sources still include it; new code includes util/uuid.hpp and calls util::uuid1(now).
#pragma once

#include "util/uuid.hpp"

namespace vesmer::quex::node_sdk::internal {

using util::uuid1;

}  // namespace vesmer::quex::node_sdk::internal
