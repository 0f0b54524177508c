// `Vesmer`: the data access facade, the one object through which an application reaches stored
// data. It turns the sections of the caller's `Setting` into connectors when it is built
// (`StarRocks`, `RedisStream`, `Postgres`), forwards every query to the store that holds the data,
// builds `BarDataMatrix` cross-sections from warehouse rows, publishes and reads them on Redis
// streams, keeps a trading `Calendar` and posts `CronTask` records to the cron server.
//
// Construction contacts no server except Redis: with a Redis section it creates the consumer
// group named by the section's `ident` on the five `RsTopic` streams. A missing section is no
// error until an operation needs its connector: the accessor then throws VesmerError
// "StarRocks is not set", "Postgres is not set" or "Redis is not set". A section added to the
// `Setting` later gets no connector.
//
// Ownership: the facade shares the caller's `Setting` (operations read `timezone` and
// `cron_server` at each call), owns its connectors and its calendar, and refers to the caller's
// `Logger` without owning it. Threads: no lock is taken; one thread uses a facade at a time.
//
// Example:
//   auto setting = std::make_shared<Setting>();
//   setting->starrocks = std::make_shared<StarRocksSetting>("10.0.0.5", 9030, 8030, "u", pw);
//   Vesmer vesmer(setting);
//   BarDataMatrix m = vesmer.get_factor_matrix(DateTime(make_local(2024, 9, 30, 9, 35)),
//                                              {"f1", "f2"}, {"600000.XSHG", "000001.XSHE"});
//   vesmer.close();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vesmer/dbo/pg.hpp"
#include "vesmer/dbo/redis_stream.hpp"
#include "vesmer/dbo/sr.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/setting.hpp"
#include "vesmer/table/table.hpp"
#include "vesmer/util/time.hpp"
#include "vesmer/vesmer/bar_data_matrix.hpp"
#include "vesmer/vesmer/calendar.hpp"
#include "vesmer/vesmer/cron_task.hpp"
#include "vesmer/vesmer/matrix_read.hpp"
#include "vesmer/vesmer/rs_topic.hpp"

namespace vesmer {

namespace utils::logger {
class Logger;
}
namespace utils::monitor {
class Monitor;
}

// The logger `post_task` reports a failed post through: the caller's `Logger` (and its alert
// monitor, when it has one), or, when none was handed in, the process-wide `logger`.
class CustomLogger {
 public:
  CustomLogger() = default;  // the process-wide logger
  explicit CustomLogger(utils::logger::Logger* logger) : logger_(logger) {}

  bool is_process_logger() const noexcept { return logger_ == nullptr; }
  utils::logger::Logger* logger() const noexcept { return logger_; }
  // The monitor of the caller's Logger, or null.
  utils::monitor::Monitor* monitor() const;
  // Writes one record at ERROR.
  void error(const std::string& text) const;

 private:
  utils::logger::Logger* logger_ = nullptr;  // not owned
};

// Seams and deployment choices of the facade, each with the real one as default.
struct VesmerOptions {
  // Builds the StarRocks connector of a StarRocks section; empty: `StarRocks(section)`.
  std::function<std::unique_ptr<StarRocks>(const StarRocksSetting&)> make_starrocks;
  // The recipient (a group chat of the alert monitor's tables) of `post_task`'s failure alerts
  // when the caller names none.
  std::string send_error_to;
};

class Vesmer {
 public:
  // Builds the connectors of the sections present, in this order: StarRocks, Redis (then its
  // consumer groups on the five streams), PostgreSQL. Errors of a connector or of the group
  // creation reach the caller unchanged and no facade is made. `custom_logger` is not owned; null
  // means the process-wide `logger`.
  explicit Vesmer(std::shared_ptr<Setting> setting, utils::logger::Logger* custom_logger = nullptr,
                  VesmerOptions options = {});
  ~Vesmer();
  Vesmer(const Vesmer&) = delete;
  Vesmer& operator=(const Vesmer&) = delete;

  // Closes the StarRocks connector (its SFTP session, its pool), then the PostgreSQL connector;
  // the Redis connector is left as it is. The accessors return the same connectors afterwards.
  // Each connector is closed even when the one before it failed to close; the first error is
  // then raised unchanged. Harmless twice.
  void close();

  // The connectors; VesmerError "<name> is not set" when the section was absent at construction.
  StarRocks& starrocks();
  Postgres& postgres();
  RedisStream& redis();
  // The trading calendar, loaded through get_trading_days on first use. A failed load leaves
  // none, so the next call tries again.
  Calendar& calendar();

  // Posts `task` to http://<cron_server.host>:<cron_server.port>/update_task/ as JSON (5 s
  // time-out, no redirects) and returns the server's JSON reply. A post that fails (no reply,
  // time-out, a status outside 200-299, a body with no JSON form) is reported to
  // `send_error_to` (absent: the options' recipient) through the monitor of the custom logger,
  // or written at ERROR without a monitor, and gives an empty object. The report names the
  // operation, the URL, the error kind and its message, on one line (CR and LF written as \r and
  // \n). Throws VesmerError "cron_server url is not set" without a cron_server section, and
  // VesmerError "cron_server url is not valid: ..." before anything is sent when the host is not
  // a DNS name, an IPv4 address or a bracketed IPv6 address, or the port not in 1..65535; the
  // monitor's refusal of the recipient, and a success reply that is not JSON, reach the caller.
  nlohmann::json post_task(const CronTask& task,
                           const std::optional<std::string>& send_error_to = std::nullopt);

  // ---- queries, handed to the store of the same name by position. "end absent" rules: where
  // noted, an absent end becomes start + 1 day (a date: the next date; a date-time: the same
  // clock time the next day, in its zone) or the start itself, before the connector is taken.
  Table get_kline(const std::string& freq, const KlineOptions& options = {});
  Table get_fut_kline(const std::string& freq, const ProductList& instrument_sub_type,
                      TimeArg start_date, TimeArg end_date, const std::string& market = "CCFX",
                      std::int64_t rank_id = 1, const std::string& domain_factor = "volume");
  Table get_indicator_type();
  Table get_factor_type();
  Table get_indicator_info(const std::vector<std::string>& indicators = {},
                           const std::vector<std::string>& types = {});
  Table get_factor_info(const std::vector<std::string>& factors = {},
                        const std::vector<std::string>& types = {});
  Table get_seq_factor_info(const std::string& resample_type,
                            const std::vector<std::string>& factors = {});
  Table get_future_seq_factor_info(const std::string& resample_type,
                                   const std::vector<std::string>& factors = {});
  Table get_seq_y_info(const std::string& resample_type,
                       const std::vector<std::string>& factors = {});
  // end absent: the start.
  Table get_seq_factor_stat(TimeArg start_time, std::optional<TimeArg> end_time,
                            const std::string& stat_type,
                            const std::vector<std::string>& factors = {},
                            const std::vector<std::string>& instruments = {});
  Table get_future_seq_factor_stat(TimeArg start_time, std::optional<TimeArg> end_time,
                                   const std::string& stat_type,
                                   const std::vector<std::string>& factors = {},
                                   const std::vector<std::string>& instruments = {});
  Table get_seq_y_stat(TimeArg start_time, std::optional<TimeArg> end_time,
                       const std::string& stat_type, const std::vector<std::string>& factors = {},
                       const std::vector<std::string>& instruments = {});
  // end absent: start + 1 day; the store's use_last and realtime stay false.
  Table get_indicator_data(TimeArg start_time, std::optional<TimeArg> end_time = std::nullopt,
                           const std::vector<std::string>& indicators = {},
                           const std::vector<std::string>& instruments = {},
                           const std::vector<std::string>& types = {});
  std::vector<std::string> get_instrument_list(TimeArg trade_date,
                                               const std::vector<std::string>& indicators = {});
  Table get_instrument_info(TimeArg trade_date,
                            const std::optional<std::vector<std::string>>& fields = std::nullopt,
                            const std::optional<std::string>& market = std::nullopt,
                            const std::optional<std::string>& instrument_type = std::nullopt);
  Table get_future_domain_info(const FutureDomainInfoOptions& options = {});
  Table get_future_snapshot(const ProductList& instrument_sub_type, TimeArg start_date,
                            TimeArg end_date, const std::string& market = "CCFX",
                            std::int64_t rank_id = 1, const std::string& domain_factor = "volume");
  Table get_universe(TimeArg trade_date, const std::optional<std::string>& universe = std::nullopt);

  // ---- matrix builders: one row per requested instrument, one column per requested id (all ids
  // with values when the list is empty), NaN where nothing is stored. Nothing stored: an all-NaN
  // matrix whose zone-less time gets `setting->timezone`.
  // Each indicator's latest value from 00:00 of the latest trading day on or before
  // (trade_time - expire_days days) through trade_time. std::invalid_argument for a negative
  // expire_days, std::out_of_range when the look-back day falls before 0001-01-01.
  BarDataMatrix get_indicator_matrix(const DateTime& trade_time,
                                     const std::vector<std::string>& indicators,
                                     const std::vector<std::string>& instrument_ids,
                                     std::int64_t expire_days = 1, bool realtime = false);

  // end absent: the start.
  Table get_seq_factor_data(TimeArg start_time, std::optional<TimeArg> end_time,
                            const std::vector<std::string>& factors = {},
                            const std::vector<std::string>& instruments = {});
  Table get_future_seq_factor_data(TimeArg start_time, std::optional<TimeArg> end_time,
                                   const std::vector<std::string>& factors = {},
                                   const std::vector<std::string>& instruments = {});

  // One matrix per bar time from 00:00 of start_date (the query starts at the look-back trading
  // day) up to 00:00 of end_date, excluded, ascending. AssertionError
  // "<look-back start>~<end_date> > 30 days" when the span exceeds 30 days; expire_days as in
  // get_indicator_matrix.
  std::vector<BarDataMatrix> get_indicator_matrix_list(
      Date start_date, Date end_date, const std::vector<std::string>& indicators,
      const std::vector<std::string>& instrument_ids, std::int64_t expire_days = 1);
  BarDataMatrix get_risk_factor_matrix(const std::string& version, const DateTime& trade_time,
                                       const std::vector<std::string>& factors,
                                       const std::vector<std::string>& instrument_ids);

  // ---- Redis matrix channel (see matrix_read.hpp)
  // The writes refuse a matrix whose instrument ids or column names are not UTF-8 with
  // std::invalid_argument (from BarDataMatrix::to_proto) before Redis is contacted.
  MatrixRead read_indicator_matrix(std::optional<DateTime> start_time = std::nullopt,
                                   std::string topic = std::string(RsTopic::indicator_5min),
                                   std::int64_t block = 0);
  void write_indicator_matrix(const BarDataMatrix& matrix,
                              std::string_view topic = RsTopic::indicator_5min);
  // Empties the stream (its entries go; the stream and its consumer groups stay).
  void delete_indicator_matrix(std::string_view topic = RsTopic::indicator_5min);
  MatrixRead read_factor_matrix(std::optional<DateTime> start_time = std::nullopt,
                                std::string topic = std::string(RsTopic::factor_5min),
                                std::int64_t block = 0);
  void write_factor_matrix(const BarDataMatrix& matrix,
                           std::string_view topic = RsTopic::factor_5min);
  void delete_factor_matrix(std::string_view topic = RsTopic::factor_5min);
  MatrixRead read_predictor_matrix(std::optional<DateTime> start_time = std::nullopt,
                                   std::string topic = std::string(RsTopic::predictor),
                                   std::int64_t block = 0);
  void write_predictor_matrix(const BarDataMatrix& matrix,
                              std::string_view topic = RsTopic::predictor);
  void delete_predictor_matrix(std::string_view topic = RsTopic::predictor);
  // Securities-lending notices as their JSON values, unchanged (an integer beyond 64 bits arrives
  // as a double); an entry that is not wholly one JSON text, a NUL byte included, is undecodable.
  NoticeRead read_sbl_notify(std::optional<DateTime> start_time = std::nullopt,
                             std::string topic = std::string(RsTopic::notify_sbl),
                             std::int64_t block = 0);

  // end absent: start + 1 day.
  Table get_factor_data(TimeArg start_time, std::optional<TimeArg> end_time = std::nullopt,
                        const std::vector<std::string>& factors = {},
                        const std::vector<std::string>& instruments = {},
                        const std::vector<std::string>& types = {});
  BarDataMatrix get_factor_matrix(const DateTime& trade_time,
                                  const std::vector<std::string>& factors,
                                  const std::vector<std::string>& instrument_ids);
  Table get_return_data(TimeArg start_time, std::optional<TimeArg> end_time = std::nullopt,
                        const std::vector<std::string>& factors = {},
                        const std::vector<std::string>& instruments = {},
                        const std::string& adj_method = "forward");
  // end absent: the start.
  Table get_seq_y_data(TimeArg start_time, std::optional<TimeArg> end_time = std::nullopt,
                       const std::vector<std::string>& factors = {},
                       const std::vector<std::string>& instruments = {});
  BarDataMatrix get_return_matrix(const DateTime& trade_time,
                                  const std::vector<std::string>& factors,
                                  const std::vector<std::string>& instrument_ids,
                                  const std::string& adj_method = "forward");

  Table get_ex_factor_info(const std::vector<std::string>& instruments = {},
                           std::optional<TimeArg> trade_date = std::nullopt);
  Table get_ex_split_info(const std::vector<std::string>& instruments = {},
                          std::optional<TimeArg> trade_date = std::nullopt);
  Table get_instrument_industry(TimeArg trade_date, const std::string& industry_source = "sws",
                                std::int64_t industry_level = 1, bool use_last = false);
  // end absent: start + 1 day (also for the next three and get_trading_days).
  Table get_md_transaction(TimeArg start_date, std::optional<TimeArg> end_date = std::nullopt,
                           const std::vector<std::string>& instruments = {},
                           const std::vector<std::string>& markets = {});
  Table get_md_snapshot(TimeArg start_date, std::optional<TimeArg> end_date = std::nullopt,
                        const std::vector<std::string>& instruments = {},
                        const std::vector<std::string>& markets = {});
  Table get_seq_snapshot(TimeArg start_date, std::optional<TimeArg> end_date = std::nullopt,
                         const std::vector<std::string>& instruments = {});
  Table get_resample_lob(const std::string& resample_type, TimeArg start_date,
                         std::optional<TimeArg> end_date = std::nullopt,
                         const std::vector<std::string>& instruments = {});
  Table get_last_seq_snapshot(TimeArg end_time, const std::vector<std::string>& instruments = {},
                              bool is_filter_limit = false);
  Table get_predictor_basket_series(TimeArg start_date, TimeArg end_date,
                                    const std::vector<std::int64_t>& predictors = {},
                                    const std::vector<std::string>& instruments = {});
  std::vector<Date> get_trading_days(TimeArg start_date,
                                     std::optional<TimeArg> end_date = std::nullopt,
                                     const std::string& market = "XSHG");
  Table get_etf_info(const std::vector<std::string>& etf_ids = {});
  Table get_etf_component(TimeArg start_date, TimeArg end_date,
                          const std::vector<std::string>& instrument_ids = {},
                          const std::vector<std::string>& com_instrument_ids = {});
  Table get_etf_cash_component(TimeArg start_date, TimeArg end_date,
                               const std::vector<std::string>& instrument_ids = {});
  // The next four turn every error (the accessor's included) into VesmerError with the same
  // message and the caught error as its cause.
  // Loads a local CSV file into `database`.`table` (the warehouse's stream load).
  void upsert_from_file(const std::string& database, const std::string& table,
                        const std::string& file_path);
  Table get_blacklist(const std::vector<std::string>& blacklist_ids,
                      std::optional<CalendarDay> end_date = std::nullopt);
  // Always the lists' version 1.
  Table get_sbl_list(const std::vector<std::string>& brokers = {},
                     const std::vector<std::string>& sbl_ids = {},
                     std::optional<CalendarDay> start_date = std::nullopt,
                     std::optional<CalendarDay> end_date = std::nullopt);
  Table get_index_weight(TimeArg start_date, TimeArg end_date,
                         const std::vector<std::string>& index_ids = {},
                         const std::vector<std::string>& instruments = {});

  // The caller's settings record itself.
  const std::shared_ptr<Setting> setting;
  const CustomLogger custom_logger;

 private:
  BarDataMatrix one_bar(const Table& rows, const std::string& id_column,
                        const std::vector<std::string>& ids,
                        const std::vector<std::string>& instrument_ids,
                        const DateTime& trade_time) const;

  VesmerOptions options_;
  std::unique_ptr<StarRocks> starrocks_;
  std::unique_ptr<RedisStream> redis_;
  std::unique_ptr<Postgres> postgres_;
  std::unique_ptr<Calendar> calendar_;
};

}  // namespace vesmer
