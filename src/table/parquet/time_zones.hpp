// The IANA zones of zoned date-time columns. Parquet's timestamp type only says "adjusted to
// UTC", so the writer keeps each column's zone in the footer's key-value metadata under
// kTimeZonesKey (a JSON object: column name -> zone) and the reader restores it from there.
// Pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vesmer/table/types.hpp"

namespace vesmer::parquet {

inline constexpr std::string_view kTimeZonesKey = "vesmer.time_zones";

// The metadata value for the zoned date-time columns of `schema`; nullopt when there are none.
std::optional<std::string> encode_time_zones(const Schema& schema);
// Column name -> zone; an unreadable value gives an empty map (the columns then read as UTC).
std::map<std::string, std::string> decode_time_zones(std::string_view value);

}  // namespace vesmer::parquet
