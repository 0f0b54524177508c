// Reads one bar through a data cache whose directory holds what the input says: a meta record
// and a cache file, both arbitrary bytes. Gaps are fetched from a scripted in-memory source, so
// no server is involved. Any input must end in a table or a clean exception; crashes, sanitizer
// reports, leaks and hangs are bugs.
//
// Input: [flags: 1 byte][record length: 2 bytes, little-endian][record][cache file]. Flags:
// bit 0 update_cache, bit 1 cache_only, bit 2 no record file at all, bits 3-5 the factors asked
// for (f0, f1, f2; none set asks for every stored factor), bits 6-7 the instruments asked for
// (i0 and i1, i1, i1 and i2, none).
#include <spdlog/sinks/null_sink.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datacache/scripted_source.hpp"
#include "utils/logger/outputs.hpp"

namespace {

namespace fs = std::filesystem;

const vesmer::DateTime kBar(vesmer::make_local(2025, 2, 27, 15, 0, 0));

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A cache directory of this process, made once and removed at exit.
const fs::path& cache_dir() {
  static const fs::path dir = [] {
    vesmer::utils::logger::internal::install({std::make_shared<spdlog::sinks::null_sink_mt>()});
    const fs::path d =
        fs::temp_directory_path() / ("vesmer-cache-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d / "meta_info.db");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(cache_dir(), ec);
    });
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 3) return 0;
  const auto flags = static_cast<std::uint8_t>(input[0]);
  const std::size_t record_size =
      static_cast<std::uint8_t>(input[1]) | (std::size_t{static_cast<std::uint8_t>(input[2])} << 8);
  input.remove_prefix(3);
  const std::string_view record = input.substr(0, record_size);
  input.remove_prefix(record.size());

  const fs::path& dir = cache_dir();
  const fs::path file = dir / "p_20250227150000.parquet";
  const fs::path record_file = dir / "meta_info.db" / "p_20250227150000.parquet.json";
  write(file, input);
  if ((flags & 4) != 0) {
    fs::remove(record_file);
  } else {
    write(record_file, record);
  }

  std::vector<std::string> factors;
  for (int bit = 0; bit < 3; ++bit) {
    if ((flags >> (3 + bit) & 1) != 0) factors.push_back("f" + std::to_string(bit));
  }
  static const std::vector<std::string> kIds[] = {{"i0", "i1"}, {"i1"}, {"i1", "i2"}, {}};
  const std::vector<std::string>& ids = kIds[flags >> 6];

  vesmer::testing::ScriptedSource source;
  try {
    vesmer::testing::ScriptedCache cache(source, dir.string(), "p", (flags & 1) != 0,
                                         (flags & 2) != 0);
    (void)cache.read_from_cache(kBar, factors, ids);
  } catch (const std::exception&) {
  }
  return 0;
}
