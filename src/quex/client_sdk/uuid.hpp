// The kit's old name for the library's time-based UUID texts (util/uuid.hpp), kept while code
// outside the kit still includes it; new code includes util/uuid.hpp and calls util::uuid1().
#pragma once

#include "util/uuid.hpp"

namespace vesmer::quex::client_sdk::internal {

using util::uuid1;

}  // namespace vesmer::quex::client_sdk::internal
