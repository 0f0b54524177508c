// The local data cache: a FactorDataCache keeps one Parquet file per bar time (and a meta record
// of what the file holds) and fetches what a read finds missing through the facade. Three reads
// of one bar: the first finds no file, the second a file that lacks a factor, the third finds
// everything on disk. Files and records: src/datacache/README.md.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <vesmer.hpp>
#include <vesmer/datacache.hpp>
#include <vesmer/util/text.hpp>

#include "data_side.hpp"
#include "step.hpp"

namespace fs = std::filesystem;
using namespace vesmer;

namespace {

// The facade as the cache's source, printing each fetch it serves.
class ReportingSource final : public MatrixSource {
 public:
  explicit ReportingSource(Vesmer& vesmer) : facade_(vesmer) {}

  int fetches = 0;

  BarDataMatrix get_factor_matrix(const DateTime& trade_time,
                                  const std::vector<std::string>& factors,
                                  const std::vector<std::string>& instrument_ids) override {
    ++fetches;
    std::printf("    fetched through the facade: get_factor_matrix(%s, %s, %zu instruments)\n",
                format_local(trade_time.local(), false).c_str(), util::py_list(factors).c_str(),
                instrument_ids.size());
    return facade_.get_factor_matrix(trade_time, factors, instrument_ids);
  }
  BarDataMatrix get_risk_factor_matrix(const std::string& version, const DateTime& trade_time,
                                       const std::vector<std::string>& factors,
                                       const std::vector<std::string>& instrument_ids) override {
    ++fetches;
    return facade_.get_risk_factor_matrix(version, trade_time, factors, instrument_ids);
  }
  BarDataMatrix get_return_matrix(const DateTime& trade_time,
                                  const std::vector<std::string>& factors,
                                  const std::vector<std::string>& instrument_ids,
                                  const std::optional<std::string>& adj_method) override {
    ++fetches;
    return facade_.get_return_matrix(trade_time, factors, instrument_ids, adj_method);
  }

 private:
  FacadeMatrixSource<Vesmer> facade_;
};

// The names in `dir`, folders with a trailing '/'.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool show_factor_cache(Vesmer& vesmer, const fs::path& dir) {
  ReportingSource source(vesmer);
  const fs::path data_path = dir / "factors";
  FactorDataCache cache(source, data_path.string(), "factors", /*update_cache=*/true);
  const DateTime bar(make_local(2025, 2, 28, 15));
  const std::vector<std::string> ids = {"600519.XSHG", "000001.XSHE", "300059.XSHE"};
  std::printf("  FactorDataCache in %s, prefix \"factors\", update_cache on\n", data_path.c_str());

  std::vector<int> fetches;
  Table last;
  for (const std::vector<std::string>& factors :
       {std::vector<std::string>{"momentum_20d"},
        std::vector<std::string>{"momentum_20d", "value_ep"},
        std::vector<std::string>{"momentum_20d", "value_ep"}}) {
    std::printf("  read_factor_from_cache(%s, %s, %zu instruments)\n",
                format_local(bar.local(), false).c_str(), util::py_list(factors).c_str(),
                ids.size());
    const int before = source.fetches;
    last = cache.read_factor_from_cache(bar, factors, ids);
    fetches.push_back(source.fetches - before);
    if (fetches.back() == 0) std::printf("    answered from disk, nothing fetched\n");
  }
  std::printf("  the cache directory now holds %s\n", util::py_list(files_in(data_path)).c_str());
  print_indented(last.to_string());
  return fetches == std::vector<int>{1, 1, 0} && last.num_rows() == 3 &&
         last.has_column("momentum_20d") && last.has_column("value_ep");
}
