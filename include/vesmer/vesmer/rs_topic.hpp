// `RsTopic`: the names of the facade's Redis streams. A named set of text constants, not an
// enumeration; the matrix channel takes its default streams from it, and building a facade with
// a Redis section creates the facade's consumer group on all five.
#pragma once

#include <array>
#include <string_view>

namespace vesmer {

struct RsTopic {
  static constexpr std::string_view indicator_1min = "indicator:1min";
  static constexpr std::string_view indicator_5min = "indicator:5min";
  static constexpr std::string_view factor_5min = "factor:5min";
  static constexpr std::string_view predictor = "predictor";
  // Securities-lending list notices: JSON objects, read by the library, never written.
  static constexpr std::string_view notify_sbl = "NOTIFY:SBL";

  // The five streams in ascending order of the constants' names (factor_5min, indicator_1min,
  // indicator_5min, notify_sbl, predictor): the order in which a facade creates its groups.
  static constexpr std::array<std::string_view, 5> all_by_name() {
    return {factor_5min, indicator_1min, indicator_5min, notify_sbl, predictor};
  }
};

}  // namespace vesmer
