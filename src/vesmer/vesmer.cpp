/*
 * Vesmer builds, in its constructor, one connector for each section the shared Setting holds
 * (StarRocks, Redis, Postgres); an absent section leaves its pointer empty, and the matching
 * accessor then throws VesmerError on every call. The query methods reach the stores only through
 * those accessors. close() closes the StarRocks and Postgres connectors. calendar() builds a
 * Calendar on first use from get_trading_days and keeps it. CustomLogger sends error text to the
 * logger given at construction, or to the global one when that is null.
 */
#include "vesmer/vesmer.hpp"

#include <exception>
#include <string>
#include <vector>

#include "vesmer/dbo/pg.hpp"
#include "vesmer/dbo/redis_stream.hpp"
#include "vesmer/utils/logger.hpp"
#include "vesmer/utils/monitor.hpp"

namespace vesmer {

// Null when there is no logger or the logger has no monitor, which is the case in which post_task
// falls back to error().
utils::monitor::Monitor* CustomLogger::monitor() const {
  if (logger_ == nullptr || !logger_->monitor) return nullptr;
  return &*logger_->monitor;
}

void CustomLogger::error(const std::string& text) const {
  if (logger_ != nullptr) {
    logger_->error(text);
  } else {
    utils::logger::logger.error(text);
  }
}

Vesmer::Vesmer(std::shared_ptr<Setting> setting, utils::logger::Logger* custom_logger,
               VesmerOptions options)
    : setting(std::move(setting)), custom_logger(custom_logger), options_(std::move(options)) {
  if (!this->setting) throw std::invalid_argument("Vesmer needs a Setting");
  if (const auto& section = this->setting->starrocks) {
    // A make_starrocks function in the options takes the place of the default connector, built
    // from the same section.
    starrocks_ = options_.make_starrocks ? options_.make_starrocks(*section)
                                         : std::make_unique<StarRocks>(*section);
  }
  if (const auto& section = this->setting->redis) {
    redis_ = std::make_unique<RedisStream>(*section);
    const auto names = RsTopic::all_by_name();
    // Every topic name is handed to ensure_group at once; if it throws, the constructor throws and
    // no Vesmer exists.
    redis_->ensure_group(std::vector<std::string>(names.begin(), names.end()));
  }
  if (const auto& section = this->setting->postgres) {
    postgres_ = std::make_unique<Postgres>(*section);
  }
}

Vesmer::~Vesmer() = default;

void Vesmer::close() {
  // Every connector is closed whatever another one's close raised; the first error is raised
  // once all have been tried.
  std::exception_ptr first;
  const auto attempt = [&first](auto& connector) {
    if (!connector) return;
    try {
      connector->close();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  // Only these two are attempted; redis_ is released with the Vesmer itself by the defaulted
  // destructor.
  attempt(starrocks_);
  attempt(postgres_);
  if (first) std::rethrow_exception(first);
}

StarRocks& Vesmer::starrocks() {
  if (!starrocks_) throw VesmerError("StarRocks is not set");
  return *starrocks_;
}

Postgres& Vesmer::postgres() {
  if (!postgres_) throw VesmerError("Postgres is not set");
  return *postgres_;
}

RedisStream& Vesmer::redis() {
  if (!redis_) throw VesmerError("Redis is not set");
  return *redis_;
}

Calendar& Vesmer::calendar() {
  // Built only when the load succeeds, so a failed load is tried again on the next call.
  if (!calendar_) calendar_ = std::make_unique<Calendar>(*this);
  return *calendar_;
}

// Loads trading days from 1900-01-01 up to 365 days past today's local date; the explicit end
// means get_trading_days never fills in a default end here.
Calendar::Calendar(Vesmer& vesmer)
    : Calendar(vesmer.get_trading_days(
          make_date(1900, 1, 1),
          Calendar::datetime2date(system_clock().local_now()) + date::days(365))) {}

}  // namespace vesmer
