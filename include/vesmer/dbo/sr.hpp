// `StarRocks`: the reader (and bulk loader) of the analytic warehouse's database "research". A
// `Database` on the warehouse's MySQL-protocol dialect ("starrocks"), so the inherited writes take
// their generic path. Each data operation builds ONE statement (a fixed source, conditions in a
// fixed order, every caller value a bound parameter, dates bound as text in their column's form)
// and runs it on one of two paths:
//
//   plain path   `query(sql, "dataframe", params)`: rows over the MySQL protocol into a table;
//   export path  `query_with_cache`: the warehouse writes the result as Parquet files into a fresh
//                directory `home_path/YYYYmmdd/<time-based UUID>` that the SFTP server also
//                serves; every "*.parquet" file there is downloaded into memory and stacked.
//
// `query_large_data` takes the export path when the settings carry an SFTP section, else the plain
// path. Export directories are never reused or deleted.
//
// Ownership: the connector owns its pool, at most one SFTP client (from the first export whose
// login succeeded until `close`, or until an export finds its connection lost) and the factor
// catalogue read through `factor_info()` (kept for the object's whole life, also across `close`).
// Threads: no lock is taken; one thread at a time.
//
// C++ forms of the operations:
//   - date and date-time arguments take a `TimeArg` (a `Date`, a `LocalTime` or a `DateTime`);
//     "absent" is `std::nullopt`; lists default to empty, flags to false; a time outside
//     0001-01-01 .. 9999-12-31 (util/time.hpp) is std::out_of_range before any statement runs;
//   - operations with more than three optional arguments take an options struct
//     (`get_future_domain_info`, `get_indicator_data`, `get_kline`);
//   - `instrument_sub_type` is declared three ways: `std::optional<std::string>` for
//     `get_future_domain_info` (absent or empty: every product), and `ProductList` (one text or a
//     list of texts, never absent) for `get_future_snapshot` and `get_fut_kline`;
//   - a result "that is not a table" is a statement without a result set: `ResultTypeError`
//     carrying that result; `get_etf_info` raises `AssertionError` instead;
//   - the data operations are virtual so that a caller's tests can stand a fake in for the store.
//
// The warnings "Unknown schema content:..." that other warehouse clients print do not arise with
// this driver layer, so nothing is filtered.
//
// Example:
//   auto setting = std::make_shared<StarRocksSetting>("10.0.0.5", 9030, 8030, "reader", pw);
//   setting->sftp = std::make_shared<SftpSetting>("10.0.0.5", 22, "export", pw2, "/data/export");
//   StarRocks sr(*setting);
//   Table bars = sr.get_kline("1d", {.instruments = {"600519.XSHG"},
//                                    .start_time = make_local(2024, 1, 2),
//                                    .adj_method = "backward"});
//   sr.close();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesmer/dbo/database.hpp"
#include "vesmer/setting.hpp"
#include "vesmer/sql/connection.hpp"
#include "vesmer/table/table.hpp"
#include "vesmer/util/time.hpp"
#include "vesmer/utils/sftp.hpp"

namespace vesmer {

// A date or date-time argument: keeps which one it was and, for a zoned date-time, its zone, so
// each statement can write it in its column's text form (a date stands for its midnight).
class TimeArg {
 public:
  TimeArg(Date d) : local_(date::local_days(d.time_since_epoch())), is_date_(true) {}
  TimeArg(LocalTime t) : local_(t) {}
  TimeArg(const DateTime& t) : local_(t.local()), zone_(t.zone) {}

  bool is_date() const noexcept { return is_date_; }
  // The wall-clock time in the value's own zone (a date: its midnight).
  LocalTime local() const noexcept { return local_; }
  // The calendar date of the wall-clock time.
  Date day() const noexcept { return Date(date::floor<date::days>(local_).time_since_epoch()); }
  // The IANA zone of a zoned date-time; empty otherwise.
  const std::string& zone() const noexcept { return zone_; }

 private:
  LocalTime local_;
  std::string zone_;
  bool is_date_ = false;
};

// `start` + one day: a date gives the next date, a date-time the same clock time on the next day
// with its zone kept (a clock time the zone repeats that day takes its earlier instant, one it
// skips the first instant after the gap). std::out_of_range when the next day lies past
// 9999-12-31 (the range of times, util/time.hpp).
TimeArg plus_one_day(const TimeArg& start);

// Futures products given as one text or as a list of texts (one text is a list of one).
struct ProductList {
  std::vector<std::string> items;

  ProductList(std::string one) : items{std::move(one)} {}
  ProductList(const char* one) : items{std::string(one)} {}
  ProductList(std::vector<std::string> list) : items(std::move(list)) {}
  ProductList(std::initializer_list<std::string> list) : items(list) {}
};

// A statement gave no result set where a table was expected. `result()` is what came back.
class ResultTypeError : public std::runtime_error {
 public:
  explicit ResultTypeError(QueryResult result)
      : std::runtime_error("expected a table, the statement returned no result set"),
        result_(std::move(result)) {}
  const QueryResult& result() const noexcept { return result_; }

 private:
  QueryResult result_;
};

// Seams of the connector, each defaulting to the real thing.
struct StarRocksOptions {
  // Opens the warehouse connections; empty: the MySQL-protocol driver of the URL.
  std::function<std::unique_ptr<sql::Connection>(const sql::Url&)> connect;
  // Known-hosts files and login waits of the SFTP client of the export path.
  utils::sftp::SFTPClientOptions sftp;
  // Waits between the status reads of a synchronous broker load; empty: sleep_for.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Local time for export directories, load labels and window defaults; null: the system clock.
  const Clock* clock = nullptr;
};

// Arguments of `get_future_domain_info`; all optional.
struct FutureDomainInfoOptions {
  std::optional<std::string> instrument_sub_type{};  // absent or empty: every product
  std::optional<TimeArg> start_date{};               // absent: 2000-01-01
  std::optional<TimeArg> end_date{};                 // absent: today (local)
  std::string market = "CCFX";
  std::int64_t rank_id = 1;  // 1: the main contract
  std::string domain_factor = "volume";
};

// Optional arguments of `get_indicator_data`.
struct IndicatorDataOptions {
  std::vector<std::string> indicators{};
  std::vector<std::string> instruments{};
  std::vector<std::string> types{};  // indicator types, resolved in the warehouse
  bool use_last = false;             // latest value per (instrument, indicator), with `rn`
  bool realtime = false;             // the live table instead of the settled one
};

// Optional arguments of `get_kline`.
struct KlineOptions {
  std::vector<std::string> instruments{};   // empty: every instrument
  std::optional<TimeArg> start_time{};      // absent: 1900-01-01 00:00:00
  std::optional<TimeArg> end_time{};        // absent: now (local)
  std::optional<std::string> adj_method{};  // absent: none; "backward"; "forward" is refused
};

class StarRocks : public Database {
 public:
  // Builds the connector for `setting` on the database "research" with a pool of
  // `setting.pool_size`; opens nothing. User name and password are percent-encoded into the URL.
  // Without an SFTP section logs at WARNING "Querying large amounts of data may take a long
  // time. Consider adding SFTP settings to speed up.". Throws std::invalid_argument when the SFTP
  // `home_path` is not absolute or holds a quote, a backslash or a control character (it is
  // written into a statement's string literal).
  explicit StarRocks(const StarRocksSetting& setting, StarRocksOptions options = {});
  ~StarRocks() override;

  // Closes the SFTP client when one is held and forgets it, then closes the gateway (rolls back
  // an open transaction, releases the pool). The factor catalogue is kept. Harmless twice.
  void close() override;

  // The column names in the first line of a local CSV file: white space around the whole line
  // removed, split at every ","; names are neither trimmed one by one nor unquoted. A missing
  // file throws FileNotFoundError; a first line that is not UTF-8 std::runtime_error.
  std::vector<std::string> _get_csv_headers(const std::string& csv_path);

  // The gateway's text query, defaulting to "dataframe" (`query(sql)`).
  using Database::query;
  QueryResult query(const std::string& sql, std::string_view return_format,
                    const Row& params = {}) override;
  // The export path (see the top of this file). Throws NotImplementedError (no message) without
  // an SFTP section; errors of the login, the statement and the download reach the caller.
  // "records" gives row maps, any other format the table. A held SFTP session found dead (its
  // connection lost: utils::sftp::TransportError) is dropped and replaced by a new login once per
  // export, and the step that found it (the directory or the download) runs once more; a second
  // such failure is thrown, and the next export logs in anew. The statement never runs twice.
  virtual QueryResult query_with_cache(const std::string& sql,
                                       std::string_view return_format = "dataframe",
                                       const Row& params = {});
  // The export path with an SFTP section, else the plain path; always a table.
  virtual Table query_large_data(const std::string& sql, const Row& params = {});

  // ---- catalogue (plain path; ResultTypeError unless a table)
  virtual Table get_indicator_type();
  // The whole `factor_info` table, read once (through query_large_data) and kept.
  const Table& factor_info();
  virtual Table get_factor_info(const std::vector<std::string>& factors = {},
                                const std::vector<std::string>& types = {});
  virtual Table get_seq_factor_info(const std::string& resample_type,
                                    const std::vector<std::string>& factors = {});
  virtual Table get_future_seq_factor_info(const std::string& resample_type,
                                           const std::vector<std::string>& factors = {});
  virtual Table get_seq_y_info(const std::string& resample_type,
                               const std::vector<std::string>& factors = {});
  virtual Table get_factor_type();
  virtual Table get_indicator_info(const std::vector<std::string>& indicators = {},
                                   const std::vector<std::string>& types = {});

  // ---- futures chain
  // Chain rows of `future_domain_info`, `instrument_id_ext` first, ordered by trade_date,
  // instrument_id, update_time.
  virtual Table get_future_domain_info(const FutureDomainInfoOptions& options = {});
  // Snapshots of each product's chain contracts, kept on the days they held the rank (one chain
  // row per product and day: its last update).
  virtual Table get_future_snapshot(const ProductList& instrument_sub_type, TimeArg start_date,
                                    TimeArg end_date, const std::string& market = "CCFX",
                                    std::int64_t rank_id = 1,
                                    const std::string& domain_factor = "volume");

  // ---- series (export path when configured)
  virtual Table get_indicator_data(TimeArg start_time, TimeArg end_time,
                                   const IndicatorDataOptions& options = {});
  virtual Table get_seq_factor_data(TimeArg start_time, TimeArg end_time,
                                    const std::vector<std::string>& factors = {},
                                    const std::vector<std::string>& instruments = {});
  virtual Table get_future_seq_factor_data(TimeArg start_time, TimeArg end_time,
                                           const std::vector<std::string>& factors = {},
                                           const std::vector<std::string>& instruments = {});
  virtual Table get_seq_factor_stat(TimeArg start_time, TimeArg end_time,
                                    const std::string& stat_type,
                                    const std::vector<std::string>& factors = {},
                                    const std::vector<std::string>& instruments = {});
  virtual Table get_future_seq_factor_stat(TimeArg start_time, TimeArg end_time,
                                           const std::string& stat_type,
                                           const std::vector<std::string>& factors = {},
                                           const std::vector<std::string>& instruments = {});
  // Values of `factor_table` under their factor ids: factor_id, instrument_id, trade_time,
  // value. No factor matching `factors`/`types`: an empty table with those columns.
  virtual Table get_factor_data(TimeArg start_time, TimeArg end_time,
                                const std::vector<std::string>& factors = {},
                                const std::vector<std::string>& instruments = {},
                                const std::vector<std::string>& types = {});
  virtual Table get_risk_factor_data(const std::string& version, TimeArg start_time,
                                     TimeArg end_time, const std::vector<std::string>& factors = {},
                                     const std::vector<std::string>& instruments = {});
  // `adj_method` is accepted and not read.
  virtual Table get_return_data(TimeArg start_time, TimeArg end_time,
                                const std::vector<std::string>& factors = {},
                                const std::vector<std::string>& instruments = {},
                                const std::string& adj_method = "forward");
  virtual Table get_seq_y_data(TimeArg start_time, TimeArg end_time,
                               const std::vector<std::string>& factors = {},
                               const std::vector<std::string>& instruments = {});
  // Like get_seq_factor_stat, with the window's end included.
  virtual Table get_seq_y_stat(TimeArg start_time, TimeArg end_time, const std::string& stat_type,
                               const std::vector<std::string>& factors = {},
                               const std::vector<std::string>& instruments = {});

  // ---- adjustment factors and trading days
  // Per instrument the row of its latest ex-date on or before `trade_date` (absent: today),
  // 1.0 for a listed instrument without one; sorted by instrument_id.
  virtual Table get_ex_factor_info(const std::vector<std::string>& instruments = {},
                                   std::optional<TimeArg> trade_date = std::nullopt);
  virtual Table get_ex_split_info(const std::vector<std::string>& instruments = {},
                                  std::optional<TimeArg> trade_date = std::nullopt);
  virtual std::vector<Date> get_trading_days(TimeArg start_date, TimeArg end_date,
                                             const std::string& market = "XSHG");

  // ---- bars
  // Throws std::runtime_error "freq must be ('1min', '5min', '10min', '15min', '1hour', '1day',
  // '1d')", std::runtime_error "adj_method must be ('forward', 'backward', None)" and
  // NotImplementedError "forward method not implemented yet" before any statement.
  virtual Table get_kline(const std::string& freq, const KlineOptions& options = {});
  // Unadjusted futures bars of the given contracts.
  virtual Table _get_fut_kline(const std::string& freq,
                               const std::vector<std::string>& instruments = {},
                               std::optional<TimeArg> start_time = std::nullopt,
                               std::optional<TimeArg> end_time = std::nullopt);
  // Bars of each product's chain contracts, kept on the days they held the rank (one chain row
  // per product and day: its last update), labelled with `instrument_id_ext`. The frequency is
  // checked before any statement.
  virtual Table get_fut_kline(const std::string& freq, const ProductList& instrument_sub_type,
                              TimeArg start_date, TimeArg end_date,
                              const std::string& market = "CCFX", std::int64_t rank_id = 1,
                              const std::string& domain_factor = "volume");

  // ---- market data (export path when configured)
  virtual Table get_md_transaction(TimeArg start_date, TimeArg end_date,
                                   const std::vector<std::string>& instruments = {},
                                   const std::vector<std::string>& markets = {});

  // ---- instrument reference (plain path)
  virtual Table get_instrument_industry(TimeArg trade_date,
                                        const std::string& industry_source = "sws",
                                        std::int64_t industry_level = 1, bool use_last = false);
  virtual std::vector<std::string> get_instrument_list(
      TimeArg trade_date, const std::vector<std::string>& indicators = {});
  virtual Table get_universe(TimeArg trade_date,
                             const std::optional<std::string>& universe = std::nullopt);
  // `fields` absent: trade_date, instrument_id, lot_size, price_tick, contract_unit, symbol.
  // Field names are validated (std::invalid_argument) and quoted as identifiers.
  virtual Table get_instrument_info(
      TimeArg trade_date, const std::optional<std::vector<std::string>>& fields = std::nullopt,
      const std::optional<std::string>& market = std::nullopt,
      const std::optional<std::string>& instrument_type = std::nullopt);

  // ---- market data, continued
  virtual Table get_md_snapshot(TimeArg start_date, TimeArg end_date,
                                const std::vector<std::string>& instruments = {},
                                const std::vector<std::string>& markets = {});
  // `markets` is accepted and not read.
  virtual Table get_future_md_snapshot(TimeArg start_date, TimeArg end_date,
                                       const std::vector<std::string>& instruments = {},
                                       const std::vector<std::string>& markets = {});
  virtual Table get_seq_snapshot(TimeArg start_date, TimeArg end_date,
                                 const std::vector<std::string>& instruments = {});
  virtual Table get_resample_lob(const std::string& resample_type, TimeArg start_date,
                                 TimeArg end_date,
                                 const std::vector<std::string>& instruments = {});
  virtual Table get_last_seq_snapshot(TimeArg end_time,
                                      const std::vector<std::string>& instruments = {},
                                      bool is_filter_limit = false);

  // ---- baskets, index weights, ETFs
  virtual Table get_predictor_basket_series(TimeArg start_date, TimeArg end_date,
                                            const std::vector<std::int64_t>& predictors = {},
                                            const std::vector<std::string>& instruments = {});
  virtual Table get_index_weight(TimeArg start_date, TimeArg end_date,
                                 const std::vector<std::string>& index_ids = {},
                                 const std::vector<std::string>& instruments = {});
  virtual Table get_etf_info(const std::vector<std::string>& etf_ids = {});
  virtual Table get_etf_component(TimeArg start_date, TimeArg end_date,
                                  const std::vector<std::string>& instrument_ids = {},
                                  const std::vector<std::string>& com_instrument_ids = {});
  virtual Table get_etf_cash_component(TimeArg start_date, TimeArg end_date,
                                       const std::vector<std::string>& instrument_ids = {});

  // ---- loads and profile
  // Every column of the `information_schema.loads` rows of `label`.
  virtual Table get_loads(const std::string& label);
  // Sends a local CSV file to `database`.`table` by one HTTP PUT (stream load, 600 s time-out,
  // basic auth). Throws FileNotFoundError for a missing file, std::runtime_error
  // "<path> is not a CSV file", std::invalid_argument for a bad identifier ("." and ".." among
  // them), std::runtime_error "<path>: the first line names no columns" / "<path>: the first
  // line holds a control character" before the request, and std::runtime_error carrying the
  // reply when its "Status" is not "Success".
  virtual void stream_load(const std::string& database, const std::string& table,
                           const std::string& file_path);
  // Submits a broker load of a Parquet (CSV) file the warehouse reads itself; returns the label
  // (default: table + "_" + local time as YYYYmmddHHMMSS). With `is_sync`, polls every 5 s until
  // FINISHED, throws std::runtime_error "label=<label> error_msg=<msg>" when CANCELLED, and gives
  // up with std::runtime_error once `timeout` seconds plus a margin have passed. Before any
  // statement, throws std::invalid_argument for a `file_path` holding a NUL byte, for a bad
  // identifier, for a negative `timeout`, and, with `is_sync`, for one above 3155695200 (a
  // century).
  virtual std::string broker_load_parquet(const std::string& database, const std::string& table,
                                          const std::vector<std::string>& fields,
                                          const std::string& file_path, std::int64_t timeout = 3600,
                                          const std::optional<std::string>& label = std::nullopt,
                                          bool is_sync = false);
  virtual std::string broker_load_csv(const std::string& database, const std::string& table,
                                      const std::vector<std::string>& fields,
                                      const std::string& file_path, std::int64_t timeout = 3600,
                                      const std::optional<std::string>& label = std::nullopt,
                                      bool is_sync = false);
  // Runs `sql` and returns the warehouse's execution profile of it (one session for both).
  virtual std::string get_profile(const std::string& sql);

  // ---- fields, set by the constructor
  std::string db_url;    // the connection URL; holds the password: never log it
  std::string http_url;  // "http://" + host + ":" + http_port
  std::string username;
  std::string password;
  StarRocksSetting setting;
  std::string home_path;                                 // the SFTP section's home_path, or ""
  std::shared_ptr<SftpSetting> sftp_setting;             // the SFTP section, or null
  std::unique_ptr<utils::sftp::SFTPClient> sftp_client;  // held from the first export's login
  bool force_query = false;

 protected:
  std::string_view default_return_format() const override { return "dataframe"; }
  const Clock& clock() const noexcept;

 private:
  StarRocksOptions options_;
  std::optional<Table> factor_info_;
};

}  // namespace vesmer
