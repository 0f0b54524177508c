#include "table/parquet/time_zones.hpp"

#include <nlohmann/json.hpp>

namespace vesmer::parquet {

std::optional<std::string> encode_time_zones(const Schema& schema) {
  nlohmann::ordered_json zones = nlohmann::ordered_json::object();
  for (const Field& f : schema) {
    if (f.type.id == TypeId::kDateTime && !f.type.zone.empty()) zones[f.name] = f.type.zone;
  }
  if (zones.empty()) return std::nullopt;
  // Names that are not UTF-8 cannot be JSON keys as they are; they keep the zone "UTC".
  return zones.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::map<std::string, std::string> decode_time_zones(std::string_view value) {
  std::map<std::string, std::string> out;
  const nlohmann::json zones = nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false);
  if (!zones.is_object()) return out;
  for (const auto& [name, zone] : zones.items()) {
    if (zone.is_string()) out[name] = zone.get<std::string>();
  }
  return out;
}

}  // namespace vesmer::parquet
