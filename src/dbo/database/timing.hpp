// The stopwatch behind the gateway's "Elapsed time" log lines. Internal to the gateway.
//
// The figure is the seconds rounded to two decimal places in shortest form with at least one
// decimal digit: 0.0, 0.1, 1.23, 12.5.
//
// Example:
//   Stopwatch sw;
//   ...
//   logger.trace("Elapsed time: " + sw.seconds_text() + " seconds");
#pragma once

#include <chrono>
#include <cmath>
#include <string>

#include "vesmer/util/text.hpp"

namespace vesmer::dbo_internal {

// Seconds in the gateway's two-decimal form.
inline std::string seconds_text(double seconds) {
  return util::py_float(std::round(seconds * 100.0) / 100.0);
}

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  std::string seconds_text() const { return dbo_internal::seconds_text(seconds()); }
  std::string elapsed_line() const { return "Elapsed time: " + seconds_text() + " seconds"; }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vesmer::dbo_internal
