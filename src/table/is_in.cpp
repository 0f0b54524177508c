// Membership masks.
#include "table/internal/keys.hpp"
#include "vesmer/table/builder.hpp"

namespace vesmer {

Column Column::is_in(const std::vector<Value>& values) const {
  // Candidates that cannot take this column's type can match no row, so they are left out.
  ColumnBuilder candidates(type());
  for (const auto& v : values) {
    if (v.is_null()) continue;
    try {
      candidates.append(v);
    } catch (const std::invalid_argument&) {
    } catch (const std::overflow_error&) {
    }
  }
  const Column wanted = candidates.finish();
  const auto ids = table_internal::encode_probe({wanted}, {*this});
  std::vector<std::uint8_t> out(static_cast<std::size_t>(length_));
  for (std::int64_t i = 0; i < length_; ++i) {
    const auto r = static_cast<std::size_t>(i);
    out[r] = is_valid(i) && ids.probe[r] != table_internal::kNoMatch;
  }
  return make_column(DataType::boolean(), std::move(out));
}

}  // namespace vesmer
