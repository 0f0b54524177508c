// SFTPClient::read_df: every matching Parquet file of a remote directory, read in memory and
// stacked.
#include <chrono>
#include <cmath>
#include <future>
#include <string_view>
#include <vector>

#include "utils/sftp_download.hpp"
#include "utils/sftp_glob.hpp"
#include "utils/sftp_handles.hpp"
#include "vesmer/table/parquet.hpp"
#include "vesmer/utils/logger.hpp"
#include "vesmer/utils/sftp.hpp"

namespace vesmer::utils::sftp {
namespace {

constexpr std::string_view kParquetSuffix = ".parquet";

// The name ends with ".parquet" (case kept) and matches `pattern` as a whole.
bool wanted(const std::string& name, const std::string& pattern) {
  return name.ends_with(kParquetSuffix) && internal::wildcard_match(pattern, name);
}

// Decodes each file on a worker thread while the caller's thread downloads the next one: the
// session stays on the caller's thread, and at most one decode runs beside it. Tables come back
// in the order the files were handed in, and the first error in that order is the one thrown,
// as if the files were read one after the other.
class OverlappedReader {
 public:
  OverlappedReader() = default;
  OverlappedReader(const OverlappedReader&) = delete;
  OverlappedReader& operator=(const OverlappedReader&) = delete;
  // A decode still running is waited for (std::async's future joins), so no thread outlives us.
  ~OverlappedReader() = default;

  // Starts decoding `bytes`, after collecting the previous file's table.
  void decode(std::string bytes, std::string path) {
    collect();
    pending_ = std::async(std::launch::async, [bytes = std::move(bytes), path = std::move(path)] {
      return parquet::read_buffer(bytes, {}, path);  // the buffer lives until its table is built
    });
  }

  // Waits for the decode in flight, if any; its error is thrown here.
  void collect() {
    if (pending_.valid()) tables_.push_back(pending_.get());
  }

  std::vector<Table>& tables() { return tables_; }

 private:
  std::vector<Table> tables_;
  std::future<Table> pending_;
};

}  // namespace

Table SFTPClient::read_df(const std::string& remote_dir, const std::string& pattern) {
  try {
    return read_tables(remote_dir, pattern);
  } catch (const TransportError&) {
    close();  // the session is dead: a later connect makes a new one
    throw;
  }
}

Table SFTPClient::read_tables(const std::string& remote_dir, const std::string& pattern) {
  sftp_session sftp = get_sftp();
  const auto start = std::chrono::steady_clock::now();
  const std::string dir = adjust(remote_dir);

  OverlappedReader reader;
  for (const std::string& name : internal::list_names(sftp, dir)) {
    if (!wanted(name, pattern)) continue;
    const std::string path = dir + "/" + name;
    std::string bytes;
    try {
      bytes = internal::download(sftp, path);
    } catch (...) {
      reader.collect();  // an earlier file's error comes first
      throw;
    }
    reader.decode(std::move(bytes), path);
  }
  reader.collect();
  std::vector<Table>& tables = reader.tables();

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  logger::logger.trace("Downloaded, elapsed {} seconds",
                       std::round(elapsed.count() * 100.0) / 100.0);

  if (tables.empty()) return Table();
  return concat(tables, ConcatHow::kVertical);
}

}  // namespace vesmer::utils::sftp
