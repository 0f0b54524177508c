// The text that `exception` records carry: the error being handled on the calling thread, then
// each error it wraps (std::nested_exception or a VesmerError's cause), one per line.
#pragma once

#include <string>

namespace vesmer::utils::logger::internal {

// "<type>: <what>" lines, or empty when no error is being handled.
std::string current_error_trace();

}  // namespace vesmer::utils::logger::internal
