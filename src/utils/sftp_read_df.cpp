// SFTPClient::read_df: every matching Parquet file of a remote directory, read in memory and
// stacked.
#include <fnmatch.h>

#include <chrono>
#include <cmath>
#include <string_view>
#include <vector>

#include "utils/sftp_download.hpp"
#include "utils/sftp_handles.hpp"
#include "vesmer/table/parquet.hpp"
#include "vesmer/utils/logger.hpp"
#include "vesmer/utils/sftp.hpp"

namespace vesmer::utils::sftp {
namespace {

constexpr std::string_view kParquetSuffix = ".parquet";

// The name ends with ".parquet" (case kept) and matches the shell wildcard `pattern` as a whole,
// letters compared without regard to case; "\" is an ordinary character.
bool wanted(const std::string& name, const std::string& pattern) {
  if (!name.ends_with(kParquetSuffix)) return false;
  return ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

}  // namespace

Table SFTPClient::read_df(const std::string& remote_dir, const std::string& pattern) {
  sftp_session sftp = get_sftp();
  const auto start = std::chrono::steady_clock::now();
  const std::string dir = adjust(remote_dir);

  std::vector<Table> tables;
  for (const std::string& name : internal::list_names(sftp, dir)) {
    if (!wanted(name, pattern)) continue;
    const std::string path = dir + "/" + name;
    // The buffer lives only until its table is built.
    tables.push_back(parquet::read_buffer(internal::download(sftp, path), {}, path));
  }

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  logger::logger.trace("Downloaded, elapsed {} seconds",
                       std::round(elapsed.count() * 100.0) / 100.0);

  if (tables.empty()) return Table();
  return concat(tables, ConcatHow::kVertical);
}

}  // namespace vesmer::utils::sftp
