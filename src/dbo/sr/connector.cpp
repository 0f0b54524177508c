// StarRocks: construction, close, the plain and export query paths and the CSV header reader.
#include <cctype>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "dbo/sr/internal.hpp"
#include "util/uuid.hpp"
#include "vesmer/dbo/sr.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer {

using utils::logger::logger;

namespace {

constexpr const char* kNoSftpWarning =
    "Querying large amounts of data may take a long time. Consider adding SFTP settings to "
    "speed up.";

std::string make_url(const StarRocksSetting& s) {
  return "starrocks://" + util::percent_encode(s.username) + ":" +
         util::percent_encode(s.password) + "@" + s.host + ":" + std::to_string(s.db_port) +
         "/research";
}

// The export directory is written into the statement's string literal and must be a path the
// warehouse resolves as given.
void check_home_path(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    throw std::invalid_argument("sftp home_path must be an absolute path: " + path);
  }
  for (const char c : path) {
    if (c == '\'' || c == '"' || c == '\\' || util::is_control(c)) {
      throw std::invalid_argument(
          "sftp home_path must not hold quotes, backslashes or control characters");
    }
  }
}

bool is_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

StarRocks::StarRocks(const StarRocksSetting& setting_in, StarRocksOptions options)
    : Database(make_url(setting_in), DatabaseOptions{.pool_size = setting_in.pool_size}),
      db_url(make_url(setting_in)),
      setting(setting_in),
      options_(std::move(options)) {
  if (options_.connect) {
    // Same pool settings as the gateway's own engine; only where connections come from differs.
    sql::PoolOptions pool;
    pool.pool_size = setting_in.pool_size;
    engine = std::make_unique<sql::Engine>(db_url, pool, options_.connect);
  }
  http_url = "http://" + setting_in.host + ":" + std::to_string(setting_in.http_port);
  username = setting_in.username;
  password = setting_in.password;
  force_query = setting_in.force_query;
  if (!setting_in.sftp) {
    logger.warning(kNoSftpWarning);
  } else {
    check_home_path(setting_in.sftp->home_path);
    home_path = setting_in.sftp->home_path;
    sftp_setting = setting_in.sftp;
  }
}

StarRocks::~StarRocks() {
  if (sftp_client) sftp_client->close();
}

const Clock& StarRocks::clock() const noexcept {
  return options_.clock != nullptr ? *options_.clock : system_clock();
}

void StarRocks::close() {
  if (sftp_client) {
    sftp_client->close();  // never throws
    sftp_client.reset();
  }
  Database::close();
}

std::string sr_internal::read_file(const std::string& path, bool first_line) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rbe"),
                                                           &std::fclose);
  if (!in) throw FileNotFoundError("No such file or directory: '" + path + "'");
  std::string out;
  if (first_line) {
    for (int c = std::getc(in.get()); c != EOF && c != '\n'; c = std::getc(in.get())) {
      out.push_back(static_cast<char>(c));
    }
  } else {
    char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;)
      out.append(chunk, n);
  }
  if (std::ferror(in.get()) != 0) throw std::runtime_error("cannot read " + path);
  return out;
}

std::vector<std::string> sr_internal::csv_header_names(std::string_view first_line,
                                                       const std::string& csv_path) {
  if (!util::is_utf8(first_line)) {
    throw std::runtime_error("'utf-8' codec can't decode the first line of " + csv_path);
  }
  std::size_t b = 0;
  std::size_t e = first_line.size();
  while (b < e && is_space(static_cast<unsigned char>(first_line[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(first_line[e - 1]))) --e;
  const std::string_view stripped = first_line.substr(b, e - b);
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = stripped.find(',', start);
    names.emplace_back(stripped.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

std::vector<std::string> StarRocks::_get_csv_headers(const std::string& csv_path) {
  return sr_internal::csv_header_names(sr_internal::read_file(csv_path, /*first_line=*/true),
                                       csv_path);
}

QueryResult StarRocks::query(const std::string& sql, std::string_view return_format,
                             const Row& params) {
  return Database::query(sql, return_format, params);
}

QueryResult StarRocks::query_with_cache(const std::string& sql, std::string_view return_format,
                                        const Row& params) {
  if (!sftp_setting) throw NotImplementedError();
  // The held session may have died since the last export (a server restart, a dropped link):
  // a step that finds it dead drops it, logs in anew and runs once more. Once per export, so a
  // server that keeps failing is reported, not retried.
  bool renewed = false;
  const auto on_session = [&](const auto& step) {
    for (;;) {
      if (!sftp_client) {
        auto client = std::make_unique<utils::sftp::SFTPClient>(
            sftp_setting, utils::sftp::kDefaultDirMode, options_.sftp);
        client->connect();
        sftp_client = std::move(client);
      }
      try {
        return step(*sftp_client);
      } catch (const utils::sftp::TransportError& e) {
        sftp_client.reset();
        if (renewed) throw;
        renewed = true;
        logger.warning("SFTP session lost ({}), connecting again", e.what());
      }
    }
  };
  const std::string dir =
      home_path + "/" + sr_internal::ymd_compact(clock().local_now()) + "/" + util::uuid1();
  on_session([&](utils::sftp::SFTPClient& c) { return c.ensure_dir(dir); });
  logger.trace("Not found cache file, start creating");
  query("INSERT INTO FILES('path' = 'file://" + dir + "','format' = 'parquet')" + sql, "dataframe",
        params);
  Table table = on_session([&](utils::sftp::SFTPClient& c) { return c.read_df(dir, "*.parquet"); });
  if (return_format == "records") return QueryResult(table.to_rows());
  return QueryResult(std::move(table));
}

Table StarRocks::query_large_data(const std::string& sql, const Row& params) {
  if (sftp_setting) return query_with_cache(sql, "dataframe", params).dataframe();
  QueryResult r = query(sql, "dataframe", params);
  // A statement without a result set gives no rows.
  return r.is_dataframe() ? std::move(r).dataframe() : Table();
}

const Table& StarRocks::factor_info() {
  if (!factor_info_) factor_info_ = query_large_data("SELECT * FROM factor_info");
  return *factor_info_;
}

}  // namespace vesmer
