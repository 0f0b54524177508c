/*
 * Returns normally for an accepted part and otherwise throws std::invalid_argument that names the
 * part.
 */
#include "datacache/names.hpp"

#include <stdexcept>
#include <string>

namespace vesmer::datacache_internal {

void check_name_part(std::string_view what, std::string_view value, bool allow_empty) {
  if (value.empty()) {
    if (allow_empty) return;
    throw std::invalid_argument(std::string(what) + " must not be empty");
  }
  // The length 7 keeps the final NUL in the set, since a view built from the literal alone would
  // stop before it; a lone "." is refused too, though it holds none of these characters.
  if (value.find_first_of(std::string_view("/\\*?[]\0", 7)) != std::string_view::npos ||
      value.find("..") != std::string_view::npos || value == ".") {
    throw std::invalid_argument(std::string(what) +
                                " must not contain a path separator, '..', a glob character or "
                                "NUL: '" +
                                std::string(value) + "'");
  }
}

}  // namespace vesmer::datacache_internal
