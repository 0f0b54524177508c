// Zoned date-time conversions value by value against the same conversions through a zone located
// once before the loop (the reference), inputs built before the timing on both sides. CPU time;
// build in Release for figures.
//
//   cast_to_wall:  1M zoned date-times (Asia/Shanghai) cast to wall-clock date-times
//   cast_to_zoned: 1M wall-clock date-times cast to zoned ones (earlier instant of a repeat)
//   parse_zoned:   200k texts parsed into a zoned date-time column
//   local:         DateTime::local() of 200k zoned values
//   format:        format_datetime of 200k zoned values
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/comparison.hpp"
#include "vesmer/table/table.hpp"
#include "vesmer/util/time.hpp"

namespace vesmer {
namespace {

constexpr std::int64_t kColumnRows = 1'000'000;
constexpr std::int64_t kValueRows = 200'000;
constexpr const char* kZone = "Asia/Shanghai";

// Instants 37 minutes apart from 2015 on, so the zone's rules are looked up over many years.
std::vector<std::int64_t> instants(std::int64_t n) {
  std::vector<std::int64_t> out(static_cast<std::size_t>(n));
  // Instants are microsecond counts: 37 × 60'000'000 µs is 37 minutes, so 1M instants span 37M
  // minutes, about 70 years from the start date. The product stays far below the int64 limit.
  const std::int64_t start = SysTime{make_date(2015, 1, 1)}.time_since_epoch().count();
  for (std::int64_t i = 0; i < n; ++i) out[i] = start + i * 37 * 60'000'000LL;
  return out;
}

// Looks the zone up by name on every call. Each reference calls it once per timed iteration,
// outside its inner loop, so each reference pays one lookup per million conversions.
const date::time_zone* zone() { return date::locate_zone(kZone); }

void BM_CastToWall(benchmark::State& state) {
  // The same microsecond counts, typed as instants in the zone. The cast turns each into the
  // zone's wall-clock reading.
  const Column c = make_column(DataType::datetime(kZone), instants(kColumnRows));
  for (auto _ : state) {
    Column wall = c.cast(DataType::datetime());
    benchmark::DoNotOptimize(wall);
  }
}

void BM_CastToWallReference(benchmark::State& state) {
  const std::vector<std::int64_t> src = instants(kColumnRows);
  for (auto _ : state) {
    const date::time_zone* tz = zone();
    std::vector<std::int64_t> out(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
      // to_local applies the zone's offset in effect at that instant, which is found anew for each
      // value.
      out[i] = tz->to_local(SysTime{Micros{src[i]}}).time_since_epoch().count();
    }
    benchmark::DoNotOptimize(out);
  }
}

void BM_CastToZoned(benchmark::State& state) {
  // The counts are reused unchanged as wall-clock readings. Only their spread over the years
  // matters, not what they stand for.
  const Column c = make_column(DataType::datetime(), instants(kColumnRows));
  for (auto _ : state) {
    Column zoned = c.cast(DataType::datetime(kZone));
    benchmark::DoNotOptimize(zoned);
  }
}

void BM_CastToZonedReference(benchmark::State& state) {
  const std::vector<std::int64_t> src = instants(kColumnRows);
  for (auto _ : state) {
    const date::time_zone* tz = zone();
    std::vector<std::int64_t> out(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
      // choose::earliest picks the earlier instant when a wall time occurs twice. This matches the
      // rule that the cast is described as using.
      out[i] =
          tz->to_sys(LocalTime{Micros{src[i]}}, date::choose::earliest).time_since_epoch().count();
    }
    benchmark::DoNotOptimize(out);
  }
}

// The parse inputs are the wall-clock texts format_local writes. The timed loops then read back
// exactly what was written.
std::vector<std::string> texts() {
  std::vector<std::string> out;
  out.reserve(kValueRows);
  for (const std::int64_t us : instants(kValueRows))
    out.push_back(format_local(LocalTime{Micros{us}}));
  return out;
}

void BM_ParseZoned(benchmark::State& state) {
  const Column c = make_column(texts());
  for (auto _ : state) {
    Column zoned = c.cast(DataType::datetime(kZone));
    benchmark::DoNotOptimize(zoned);
  }
}

void BM_ParseZonedReference(benchmark::State& state) {
  const std::vector<std::string> src = texts();
  for (auto _ : state) {
    const date::time_zone* tz = zone();
    std::vector<std::int64_t> out(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
      const auto local = parse_local(src[i]);
      // parse_local's result is dereferenced at once. Every text in src came from format_local.
      out[i] = tz->to_sys(*local, date::choose::earliest).time_since_epoch().count();
    }
    benchmark::DoNotOptimize(out);
  }
}

std::vector<DateTime> values() {
  std::vector<DateTime> out;
  out.reserve(kValueRows);
  // Each DateTime carries its microseconds and the zone name.
  for (const std::int64_t us : instants(kValueRows)) out.emplace_back(us, kZone);
  return out;
}

void BM_Local(benchmark::State& state) {
  const std::vector<DateTime> src = values();
  for (auto _ : state) {
    std::int64_t sum = 0;
    // The results are summed so the conversions feed a value DoNotOptimize sees. Without the sum,
    // the loop could be dropped.
    for (const DateTime& t : src) sum += t.local().time_since_epoch().count();
    benchmark::DoNotOptimize(sum);
  }
}

void BM_LocalReference(benchmark::State& state) {
  const std::vector<DateTime> src = values();
  for (auto _ : state) {
    // The reference converts through a zone found once. BM_Local goes through DateTime::local()
    // for each value instead.
    const date::time_zone* tz = zone();
    std::int64_t sum = 0;
    for (const DateTime& t : src) {
      sum += tz->to_local(SysTime{Micros{t.micros}}).time_since_epoch().count();
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_Format(benchmark::State& state) {
  const std::vector<DateTime> src = values();
  for (auto _ : state) {
    std::size_t size = 0;
    // Summing the text lengths keeps every format_datetime call live, as the sum does in BM_Local.
    for (const DateTime& t : src) size += format_datetime(t).size();
    benchmark::DoNotOptimize(size);
  }
}

void BM_FormatReference(benchmark::State& state) {
  const std::vector<DateTime> src = values();
  for (auto _ : state) {
    const date::time_zone* tz = zone();
    std::size_t size = 0;
    for (const DateTime& t : src) {
      const date::zoned_time<Micros> zt{tz, SysTime{Micros{t.micros}}};
      // With microsecond precision, %T prints fractional seconds, and %Ez gives the offset with a
      // colon. For example, midnight UTC on 2015-01-01 becomes "2015-01-01 08:00:00.000000+08:00".
      size += date::format("%F %T%Ez", zt).size();
    }
    benchmark::DoNotOptimize(size);
  }
}

}  // namespace
}  // namespace vesmer

int main(int argc, char** argv) {
  using namespace vesmer;  // NOLINT(google-build-using-namespace)
  // Timing::cpu, where the table benchmark uses real time: these conversions are timed as
  // processor time.
  bench::Comparison bench(argc, argv, bench::Timing::cpu);
  const auto pair = [&](const char* name, bench::Comparison::Body library,
                        bench::Comparison::Body reference) {
    // Each pair is one group reported in milliseconds. The library side is compared against the
    // reference side of the same run.
    bench.group(name, [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); })
        .side("library", library)
        .side("reference", reference)
        .compare("library", "reference");
  };
  pair("cast_to_wall", BM_CastToWall, BM_CastToWallReference);
  pair("cast_to_zoned", BM_CastToZoned, BM_CastToZonedReference);
  pair("parse_zoned", BM_ParseZoned, BM_ParseZonedReference);
  pair("local", BM_Local, BM_LocalReference);
  pair("format", BM_Format, BM_FormatReference);
  return bench.run();
}
