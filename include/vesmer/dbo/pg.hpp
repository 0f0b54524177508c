// `Postgres`: the store of the desk's PostgreSQL database "quant". A `Database` whose
// `query(sql)` returns a table ("dataframe") by default, with reads of the trading calendar, the
// long/short blacklists and the securities-lending lists, and a one-statement `upsert_many`.
//
// Ownership and threads as for `Database`. Every caller value of the reads travels as a bound
// parameter; table and column names are fixed parts of the statements.
//
// Example:
//   Postgres pg(PostgresSetting("127.0.0.1", 5432, "reader", pw));
//   std::vector<Date> days = pg.get_trading_days(make_date(2024, 1, 1), make_date(2024, 2, 1));
//   Table black = pg.get_blacklist({"BL_LONG"});
//   Table sbl = pg.get_sbl_list({.brokers = {"HT"}, .end_date = make_date(2024, 3, 1)});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesmer/dbo/database.hpp"
#include "vesmer/setting.hpp"

namespace vesmer {

// A calendar day given as a date or a date-time (taken by its calendar day; a zoned date-time
// by its day in that zone).
struct CalendarDay {
  Date date;
  CalendarDay(Date d) : date(d) {}
  CalendarDay(LocalTime t) : date(date::floor<date::days>(t).time_since_epoch()) {}
  CalendarDay(const DateTime& t) : CalendarDay(t.local()) {}
};

// Arguments of `Postgres::get_sbl_list`; all optional.
struct SblListOptions {
  std::vector<std::string> brokers{};       // empty: every broker
  std::vector<std::string> sbl_ids{};       // empty: every list
  std::optional<CalendarDay> start_date{};  // absent: 2000-01-01
  std::optional<CalendarDay> end_date{};    // absent: the host's local date of today
  std::int64_t version = 1;                 // the day's batch number
};

class Postgres : public Database {
 public:
  // Connects (at the first statement) to "quant" on the setting's host and port; user name and
  // password are percent-encoded into the URL. Every gateway setting at its default.
  explicit Postgres(const PostgresSetting& setting);

  // Inserts or updates every row in ONE statement on a new pooled connection, outside any open
  // transaction of this object: ON CONFLICT (keys) DO UPDATE SET every column of the first row
  // (keys included) to the proposed value. No column filter: a column the table lacks fails
  // before anything is sent. Returns the server's count of rows inserted or updated; 0 for no
  // rows. A failure writes nothing. A row locked by another transaction is waited for at most
  // the pool's time-out (30 s), then the server's lock error ("canceling statement due to lock
  // timeout") is thrown: so a row that this object's own open transaction holds fails the call
  // instead of waiting for a transaction that cannot end while its caller waits.
  // The gateway's chunked form stays reachable as Database::upsert_many.
  std::int64_t upsert_many(const std::string& table_name, const Rows& data, const Keys& keys);

  // The trading days of `market` from start (included) to end (excluded); the one day when both
  // fall on the same calendar day.
  std::vector<Date> get_trading_days(CalendarDay start_date, CalendarDay end_date,
                                     const std::string& market = "XSHG");
  // For each blacklist, every row of its latest trade date on or before `end_date` (default:
  // today). Throws std::invalid_argument "blacklist_ids is empty".
  Table get_blacklist(const std::vector<std::string>& blacklist_ids,
                      std::optional<CalendarDay> end_date = std::nullopt);
  // The rows of batch `version` on the latest trade date of the whole table within
  // [start_date, end_date], restricted to `brokers` and `sbl_ids` when given.
  Table get_sbl_list(const SblListOptions& options = {});

  std::string db_url;  // the connection URL (holds the password: never log it)

 protected:
  std::string_view default_return_format() const override { return "dataframe"; }
};

}  // namespace vesmer
