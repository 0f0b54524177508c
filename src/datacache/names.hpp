// Checks of the texts a cache turns into file and folder names (its prefix, a risk-model
// version), so that no caller-supplied text can reach outside the cache directory or widen the
// pattern that gathers the cache's files.
#pragma once

#include <string_view>

namespace vesmer::datacache_internal {

// Throws std::invalid_argument "<what> must not contain a path separator, '..', a glob character
// or NUL: '<value>'" when `value` holds '/', '\', "..", '*', '?', '[', ']' or NUL, and
// "<what> must not be empty" for an empty text unless `allow_empty`.
void check_name_part(std::string_view what, std::string_view value, bool allow_empty);

}  // namespace vesmer::datacache_internal
