#include "utils/logger/daily_file_sink.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "utils/logger/spdlog_levels.hpp"
#include "vesmer/utils/logger/filter.hpp"

namespace vesmer::utils::logger::internal {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "YYYY-MM-DD" at "YYYY-MM-DD".size() characters, digits and dashes only.
bool is_date(std::string_view s) {
  if (s.size() != 10) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

std::string daily_file_name(const std::string& prefix, Level level, std::string_view date) {
  std::string name = prefix.empty() ? std::string() : prefix + ".";
  name += lower(level_name(level));
  name += '.';
  name += date;
  name += ".log";
  return name;
}

DailyFileSink::DailyFileSink(DailyFileSpec files, std::string name, IdleProbe idle,
                             const Clock& clock)
    : Output(std::move(name), false, std::move(idle)),
      spec_(std::move(files)),
      level_name_(level_name(spec_.level)) {
  set_level(to_spdlog(spec_.level));
  open_for(std::chrono::system_clock::time_point(clock.now().time_since_epoch()));
}

DailyFileSink::~DailyFileSink() {
  // Flushed before it leaves the list of outputs, so that a child forked before the file is
  // closed finds nothing of the parent's in it to write again.
  flush_();
  set_stream(nullptr);
}

std::filesystem::path DailyFileSink::current_path() {
  const std::lock_guard lock(mutex_);
  return path_;
}

void DailyFileSink::open_for(TimePoint t) {
  // Days follow the library's local zone, like the times in the lines.
  const auto day = date::floor<date::days>(
      to_local(SysTime(std::chrono::duration_cast<Micros>(t.time_since_epoch()))));
  auto path = spec_.dir /
              daily_file_name(spec_.prefix, spec_.level, format_date(Date(day.time_since_epoch())));
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "abe"));
  if (!file) {
    throw std::runtime_error("cannot open log file " + path.string() + ": " + std::strerror(errno));
  }
  // The day's file is flushed and the new one listed before the old one is closed: a forked
  // child must never find a closed stream listed, nor a stream with the parent's bytes unlisted.
  if (file_) std::fflush(file_.get());
  set_stream(file.get());
  file_ = std::move(file);
  path_ = std::move(path);
  const SysTime midnight = from_local(LocalTime(day + date::days(1)));
  next_midnight_ =
      TimePoint(std::chrono::duration_cast<TimePoint::duration>(midnight.time_since_epoch()));
  remove_expired(t);
}

bool DailyFileSink::is_own_file(const std::string& file_name) const {
  const std::string head = daily_file_name(spec_.prefix, spec_.level, "");  // "[p.]level..log"
  const std::string stem = head.substr(0, head.size() - 4);                 // "[p.]level."
  if (file_name.size() != stem.size() + 14) return false;
  if (file_name.compare(0, stem.size(), stem) != 0) return false;
  if (file_name.compare(file_name.size() - 4, 4, ".log") != 0) return false;
  return is_date(std::string_view(file_name).substr(stem.size(), 10));
}

void DailyFileSink::remove_expired(TimePoint now) {
  const auto cutoff = now - std::chrono::hours(24) * spec_.retention_days;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(spec_.dir, ec)) {
    const auto file_name = entry.path().filename().string();
    if (entry.path() == path_ || !is_own_file(file_name)) continue;
    std::error_code time_ec;
    const auto changed = entry.last_write_time(time_ec);
    if (time_ec) continue;
    const auto changed_sys = std::chrono::file_clock::to_sys(changed);
    if (changed_sys >= cutoff) continue;
    std::error_code remove_ec;
    std::filesystem::remove(entry.path(), remove_ec);
    if (remove_ec) {
      std::fprintf(stderr, "cannot delete expired log file %s: %s\n", entry.path().c_str(),
                   remove_ec.message().c_str());
    }
  }
  if (ec) {
    std::fprintf(stderr, "cannot list log directory %s: %s\n", spec_.dir.c_str(),
                 ec.message().c_str());
  }
}

void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!filter_log_level(msg, level_name_)) return;
  if (msg.time >= next_midnight_) {
    try {
      open_for(msg.time);
    } catch (const std::exception& e) {
      // Keep writing to the day's file rather than lose records; try the new one again later.
      std::fprintf(stderr, "%s\n", e.what());
      next_midnight_ = msg.time + std::chrono::minutes(1);
    }
  }
  write_line(msg);
}

}  // namespace vesmer::utils::logger::internal
