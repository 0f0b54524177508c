// The data cache's sample run: a factor cache on a facade that reaches the warehouse and
// PostgreSQL, its meta record keys, a rebuild of every meta record and one read. The settings
// below are placeholders: fill in real hosts and credentials before running it.
#include <iostream>
#include <memory>

#include "vesmer/datacache.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/vesmer.hpp"

int main() {
  using namespace vesmer;
  auto starrocks = std::make_shared<StarRocksSetting>("starrocks.example.invalid", 9030, 8040,
                                                      "<username>", "<password>");
  starrocks->sftp = nullptr;
  auto postgres = std::make_shared<PostgresSetting>("postgres.example.invalid", 5555, "<username>",
                                                    "<password>");
  auto setting = std::make_shared<Setting>();
  setting->starrocks = starrocks;
  setting->postgres = postgres;
  Vesmer vesmer(setting);

  FacadeMatrixSource<Vesmer> source(vesmer);
  FactorDataCache cache(source, "/data/sftp/factors", "factors", /*update_cache=*/false);
  std::cout << util::py_list(cache.meta_db().all_keys()) << "\n";
  cache.sync_all_meta_info();
  cache.read_factor_from_cache(DateTime(make_local(2025, 2, 27, 15, 0, 0)),
                               {"cashflow_side_corr_no_diff_freq5min_bar240min_rolling4800min",
                                "PricePosition_Bar720m_Diff720m"},
                               {"600519.XSHG", "300059.XSHE"});
  return 0;
}
