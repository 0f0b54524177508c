// The times every side of a benchmark program took, one per repetition, and the summary printed
// at the end of the program: each side's median with its range, and for each named pair the ratio
// of the medians (measured / reference) with the range of the per-repetition ratios.
// Comparison (comparison.hpp) fills it from Google Benchmark's runs; a side timed elsewhere (a
// DuckDB query timed inside node) adds its times with add(). Used from the main thread only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesmer::bench {

// Seconds per iteration of each repetition of one side, in the order the repetitions ran; NaN
// stands for a repetition that failed, so the i-th entries of two sides stay the same repetition.
using Repetitions = std::vector<double>;

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
  std::size_t count = 0;  // repetitions that gave a time
};

// Median, minimum and maximum of the times that are not NaN; absent when there are none.
inline std::optional<Spread> spread_of(const Repetitions& times) {
  std::vector<double> t;
  for (const double v : times) {
    if (!std::isnan(v)) t.push_back(v);
  }
  if (t.empty()) return std::nullopt;
  std::sort(t.begin(), t.end());
  const std::size_t n = t.size();
  return Spread{n % 2 == 1 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2, t.front(), t.back(), n};
}

// "12.3 ms": a time in seconds in the unit that keeps one to three digits before the point.
inline std::string format_seconds(double s) {
  static constexpr std::pair<double, const char*> kUnits[] = {
      {1, "s"}, {1e-3, "ms"}, {1e-6, "us"}, {1e-9, "ns"}};
  for (const auto& [scale, unit] : kUnits) {
    if (s >= scale || scale == 1e-9) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.4g %s", s / scale, unit);
      return buf;
    }
  }
  return {};
}

class Results {
 public:
  // One more repetition of `side`, in seconds (NaN: the repetition failed).
  void add(const std::string& side, double seconds) { times_[side].push_back(seconds); }

  const Repetitions* times(const std::string& side) const {
    const auto it = times_.find(side);
    return it == times_.end() ? nullptr : &it->second;
  }

  // Ratio of the medians, measured / reference; absent unless both sides have a time.
  std::optional<double> ratio(const std::string& measured, const std::string& reference) const {
    const auto a = median(measured);
    const auto b = median(reference);
    if (!a || !b || *b <= 0) return std::nullopt;
    return *a / *b;
  }

  std::optional<double> median(const std::string& side) const {
    const Repetitions* t = times(side);
    const auto s = t ? spread_of(*t) : std::nullopt;
    return s ? std::optional<double>(s->median) : std::nullopt;
  }

  // Each side's median [min .. max], then one line per pair whose sides both ran (sides run with
  // arguments are paired argument by argument, "<side>/<args>" with "<reference>/<args>"):
  //   "round_trip: facade / reference = 1.087  per repetition [1.021 .. 1.152]  (target <= 1.1)".
  // Sides named in no pair are listed too, so nothing measured goes unreported.
  struct Pair {
    std::string measured;
    std::string reference;
    std::string target;  // free text such as "<= 1.1"; empty when the pair has none
  };
  void print(std::FILE* out, const std::string& what, const std::vector<Pair>& pairs) const {
    if (times_.empty()) return;
    std::size_t width = 0;
    for (const auto& [side, t] : times_) width = std::max(width, side.size());
    std::fprintf(out, "\nMedians of the repetitions (%s), [min .. max]:\n", what.c_str());
    for (const auto& [side, t] : times_) {
      const auto s = spread_of(t);
      if (!s) {
        std::fprintf(out, "  %-*s  no successful repetition\n", static_cast<int>(width),
                     side.c_str());
        continue;
      }
      std::fprintf(out, "  %-*s  %10s  [%s .. %s]  n=%zu", static_cast<int>(width), side.c_str(),
                   format_seconds(s->median).c_str(), format_seconds(s->min).c_str(),
                   format_seconds(s->max).c_str(), s->count);
      if (s->count < t.size()) std::fprintf(out, " (%zu failed)", t.size() - s->count);
      std::fputc('\n', out);
    }
    bool header = false;
    for (const Pair& p : expanded(pairs)) {
      const auto r = ratio(p.measured, p.reference);
      if (!r) continue;
      if (!header) {
        std::fprintf(out, "\nRatios of the medians, measured / reference:\n");
        header = true;
      }
      std::fprintf(out, "  %s = %.3f", pair_name(p).c_str(), *r);
      if (const auto per = per_repetition(p.measured, p.reference)) {
        std::fprintf(out, "  per repetition [%.3f .. %.3f]", per->min, per->max);
      }
      if (!p.target.empty()) std::fprintf(out, "  (target %s)", p.target.c_str());
      std::fputc('\n', out);
    }
  }

 private:
  // "<shared parts>: <measured part> / <reference part>": the parts of the two names (split at
  // '/') that both share at their start and at their end, then what differs. "read/count:1: kit
  // / bare" for "read/kit/count:1" and "read/bare/count:1".
  static std::string pair_name(const Pair& p) {
    const auto split = [](const std::string& s) {
      std::vector<std::string> parts;
      for (std::size_t at = 0;;) {
        const auto slash = s.find('/', at);
        parts.push_back(s.substr(at, slash - at));
        if (slash == std::string::npos) return parts;
        at = slash + 1;
      }
    };
    const auto join = [](auto begin, auto end) {
      std::string out;
      for (auto it = begin; it != end; ++it) out += (out.empty() ? "" : "/") + *it;
      return out;
    };
    const auto a = split(p.measured);
    const auto b = split(p.reference);
    std::size_t lead = 0;
    while (lead < a.size() && lead < b.size() && a[lead] == b[lead]) ++lead;
    std::size_t trail = 0;
    while (trail < a.size() - lead && trail < b.size() - lead &&
           a[a.size() - 1 - trail] == b[b.size() - 1 - trail]) {
      ++trail;
    }
    if (lead + trail == 0 || lead + trail == a.size() || lead + trail == b.size()) {
      return p.measured + " / " + p.reference;
    }
    std::vector<std::string> shared(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(lead));
    shared.insert(shared.end(), a.end() - static_cast<std::ptrdiff_t>(trail), a.end());
    return join(shared.begin(), shared.end()) + ": " +
           join(a.begin() + static_cast<std::ptrdiff_t>(lead),
                a.end() - static_cast<std::ptrdiff_t>(trail)) +
           " / " +
           join(b.begin() + static_cast<std::ptrdiff_t>(lead),
                b.end() - static_cast<std::ptrdiff_t>(trail));
  }

  // Each pair as given, plus one per argument suffix under which its measured side ran.
  std::vector<Pair> expanded(const std::vector<Pair>& pairs) const {
    std::vector<Pair> out;
    for (const Pair& p : pairs) {
      for (const auto& [side, t] : times_) {
        if (side == p.measured) {
          out.push_back(p);
        } else if (side.starts_with(p.measured + "/")) {
          const std::string args = side.substr(p.measured.size());
          out.push_back({side, p.reference + args, p.target});
        }
      }
    }
    return out;
  }

  // The spread of measured_i / reference_i over the repetitions i where both sides gave a time.
  std::optional<Spread> per_repetition(const std::string& measured,
                                       const std::string& reference) const {
    const Repetitions* a = times(measured);
    const Repetitions* b = times(reference);
    if (a == nullptr || b == nullptr) return std::nullopt;
    Repetitions r;
    for (std::size_t i = 0; i < std::min(a->size(), b->size()); ++i) {
      r.push_back((*b)[i] > 0 ? (*a)[i] / (*b)[i] : std::nan(""));
    }
    return spread_of(r);
  }

  std::map<std::string, Repetitions> times_;
};

}  // namespace vesmer::bench
