#include "vesmer/table/aggregate.hpp"

namespace vesmer {

const std::string& Aggregation::output_name() const {
  static const std::string kCount = "count";
  if (!alias.empty()) return alias;
  if (column.empty()) return kCount;
  return column;
}

}  // namespace vesmer
