// StarRocks: load status, HTTP stream load, broker loads and query profiles.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "dbo/sr/internal.hpp"
#include "utils/http_client.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/utils/logger.hpp"

namespace vesmer {

using sr_internal::Select;
using utils::logger::logger;

namespace {

constexpr std::chrono::seconds kStreamLoadTimeout{600};
constexpr std::chrono::seconds kPollInterval{5};
// How long past a load's own time-out a synchronous wait keeps polling before it gives up.
constexpr std::chrono::seconds kLoadWaitMargin{60};
// The longest time-out a synchronous load waits for: a century keeps its deadline far inside the
// range of the clock's time points.
constexpr std::int64_t kMaxSyncTimeoutSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::years{100}).count();

// One PUT with basic authentication; returns the reply body whatever its HTTP status.
std::string http_put(const std::string& url, const std::string& user, const std::string& password,
                     const std::vector<std::pair<std::string, std::string>>& headers,
                     const std::string& body) {
  utils::http_internal::Request request;
  request.method = "PUT";
  request.url = url;
  for (const auto& [name, value] : headers) {
    // libcurl writes the length of the body it is given, so the two cannot disagree.
    if (name == "Content-Length") continue;
    request.headers.push_back(name + ": " + value);
  }
  request.body = body;
  request.timeout = kStreamLoadTimeout;
  request.basic_auth = utils::http_internal::BasicAuth{user, password};
  try {
    return utils::http_internal::send(request).body;
  } catch (const utils::http_internal::TransportError& e) {
    if (e.kind() == utils::http_internal::FailureKind::kSetup) {
      throw std::runtime_error(std::string("stream load: ") + e.what());
    }
    throw std::runtime_error("stream load to " + url + " failed: " + e.what());
  }
}

// `name` as one segment of the stream-load address. "." and ".." would be taken as dot segments
// of the path and send the load to another endpoint.
std::string path_segment(const std::string& name) {
  sr_internal::quote_identifier(name);  // validation only
  if (name == "." || name == "..") {
    throw std::invalid_argument("identifier '" + name + "' cannot name a database or table");
  }
  return util::percent_encode(name);
}

// The `columns` header: the names of the file's first line joined by ",". An empty or blank line
// would send no names, so the warehouse would map the columns by position, and a control
// character would break the request's header block (a CR ends a header line, a NUL cuts it).
std::string columns_header(std::string_view body, const std::string& file_path) {
  const std::string columns =
      util::join(sr_internal::csv_header_names(body.substr(0, body.find('\n')), file_path), ",");
  if (columns.empty()) {
    throw std::runtime_error(file_path + ": the first line names no columns");
  }
  if (std::any_of(columns.begin(), columns.end(), util::is_control)) {
    throw std::runtime_error(file_path + ": the first line holds a control character");
  }
  return columns;
}

std::string cell(const Table& t, const char* column) {
  if (!t.has_column(column)) return "None";
  return to_string(t.column(column).value(0));
}

}  // namespace

Table StarRocks::get_loads(const std::string& label) {
  Select s("SELECT * FROM information_schema.loads");
  s.eq("LABEL", label);
  return sr_internal::run_guarded(*this, s);
}

void StarRocks::stream_load(const std::string& database, const std::string& table,
                            const std::string& file_path) {
  if (!std::filesystem::exists(file_path)) throw FileNotFoundError(file_path);
  if (!file_path.ends_with(".csv")) throw std::runtime_error(file_path + " is not a CSV file");
  const std::string url =
      http_url + "/api/" + path_segment(database) + "/" + path_segment(table) + "/_stream_load";
  // Read once: its first line names the columns and all of it is the body.
  const std::string body = sr_internal::read_file(file_path);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Expect", "100-continue"},
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Content-Length", std::to_string(body.size())},
      {"column_separator", ","},
      {"enclose", "\""},
      {"columns", columns_header(body, file_path)},
      {"skip_header", "1"},
  };
  std::string shown;
  for (const auto& [name, value] : headers) {
    shown += (shown.empty() ? "" : ", ") + util::py_quote(name) + ": " + util::py_quote(value);
  }
  logger.trace("url:" + url + " headers: {" + shown + "}");
  const std::string reply = http_put(url, username, password, headers, body);
  const nlohmann::json parsed = nlohmann::json::parse(reply);
  const auto status = parsed.is_object() ? parsed.find("Status") : parsed.end();
  if (!parsed.is_object() || status == parsed.end()) {
    throw std::runtime_error("stream load reply without \"Status\": " + parsed.dump());
  }
  if (!status->is_string() || status->get<std::string>() != "Success") {
    throw std::runtime_error(parsed.dump());
  }
}

namespace {

enum class LoadFormat { kParquet, kCsv };

}  // namespace

static std::string broker_load(StarRocks& sr, LoadFormat format, const std::string& database,
                               const std::string& table, const std::vector<std::string>& fields,
                               const std::string& file_path, std::int64_t timeout,
                               const std::optional<std::string>& label, bool is_sync,
                               const Clock& clock,
                               const std::function<void(std::chrono::milliseconds)>& sleep);

std::string StarRocks::broker_load_parquet(const std::string& database, const std::string& table,
                                           const std::vector<std::string>& fields,
                                           const std::string& file_path, std::int64_t timeout,
                                           const std::optional<std::string>& label, bool is_sync) {
  return broker_load(*this, LoadFormat::kParquet, database, table, fields, file_path, timeout,
                     label, is_sync, clock(), options_.sleep);
}

std::string StarRocks::broker_load_csv(const std::string& database, const std::string& table,
                                       const std::vector<std::string>& fields,
                                       const std::string& file_path, std::int64_t timeout,
                                       const std::optional<std::string>& label, bool is_sync) {
  return broker_load(*this, LoadFormat::kCsv, database, table, fields, file_path, timeout, label,
                     is_sync, clock(), options_.sleep);
}

static std::string broker_load(StarRocks& sr, LoadFormat format, const std::string& database,
                               const std::string& table, const std::vector<std::string>& fields,
                               const std::string& file_path, std::int64_t timeout,
                               const std::optional<std::string>& label, bool is_sync,
                               const Clock& clock,
                               const std::function<void(std::chrono::milliseconds)>& sleep) {
  // Checked before anything is sent: a negative time-out is no time-out the warehouse can keep, a
  // wait whose deadline the clock cannot hold is never started, and a path with a NUL names no
  // file (the warehouse would cut it there and load another one).
  if (timeout < 0 || (is_sync && timeout > kMaxSyncTimeoutSeconds)) {
    throw std::invalid_argument(
        "broker load timeout " + std::to_string(timeout) + " is out of range: " +
        (is_sync ? "it must be from 0 to " + std::to_string(kMaxSyncTimeoutSeconds) + " seconds"
                 : std::string("it must not be negative")));
  }
  if (file_path.find('\0') != std::string::npos) {
    throw std::invalid_argument("broker load file path holds a NUL byte");
  }
  const auto started = clock.now();
  std::string name = label.value_or("");
  if (!label) {
    const LocalTime now = clock.local_now();
    name = table + "_" + sr_internal::ymd_compact(TimeArg(now));
    const std::string hms = sr_internal::ymd_hms(TimeArg(now)).substr(11);
    for (const char c : hms) {
      if (c != ':') name += c;
    }
  }
  std::string columns;
  for (const auto& f : fields) {
    columns += (columns.empty() ? "" : ",") + sr_internal::quote_identifier(f);
  }
  std::string sql = "LOAD LABEL " + sr_internal::quote_identifier(database) + "." +
                    sr_internal::quote_identifier(name) + " (DATA INFILE(" +
                    sr_internal::string_literal("file://" + file_path) + ") INTO TABLE " +
                    sr_internal::quote_identifier(table);
  if (format == LoadFormat::kParquet) {
    sql += " FORMAT AS \"parquet\"";
  } else {
    sql += " COLUMNS TERMINATED BY \",\" FORMAT AS \"CSV\" (skip_header = 1, enclose = '\"')";
  }
  sql += " (" + columns + ")) WITH BROKER PROPERTIES (\"timeout\" = \"" + std::to_string(timeout) +
         "\");";
  sr.query(sql, "dataframe");
  if (!is_sync) return name;

  // The job of this label in this database, newest first; given up once the load's own
  // time-out (plus a margin) has passed, so a lost job cannot hold the caller forever.
  const auto deadline = started + std::chrono::seconds(timeout) + kLoadWaitMargin;
  std::string last_state = "not listed";
  while (true) {
    if (sleep) {
      sleep(kPollInterval);
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
    Select s("SELECT * FROM information_schema.loads");
    s.eq("LABEL", name).eq("DATABASE_NAME", database);
    s.tail(" ORDER BY CREATE_TIME DESC");
    const Table status = sr_internal::run_guarded(sr, s);
    if (status.num_rows() > 0) {
      last_state = cell(status, "STATE");
      if (last_state == "FINISHED") return name;
      if (last_state == "CANCELLED") {
        throw std::runtime_error("label=" + name + " error_msg=" + cell(status, "ERROR_MSG"));
      }
      logger.info(file_path + ", " + last_state + "," + cell(status, "PROGRESS"));
    }
    if (clock.now() >= deadline) {
      throw std::runtime_error("label=" + name + " did not finish within its timeout of " +
                               std::to_string(timeout) + " seconds (last state: " + last_state +
                               ")");
    }
  }
}

std::string StarRocks::get_profile(const std::string& sql) {
  Session session = get_session();
  query_with_session(sql, session, "records");
  constexpr const char* kIdSql = "SELECT last_query_id() last_query_id";
  const QueryResult ids = query_with_session(kIdSql, session, "records");
  if (!ids.is_records() || ids.records().empty()) {
    throw std::runtime_error(
        std::string("Failed to get last_query_id: empty or invalid result from query: ") + kIdSql);
  }
  const Value id = ids.records().front().at("last_query_id");
  const QueryResult profile = query_with_session("SELECT get_query_profile(:id) profile", session,
                                                 "records", Row{{"id", id}});
  if (!profile.is_records() || profile.records().empty()) {
    throw std::runtime_error(
        "Failed to get query profile: empty or invalid result for last_query_id=" + to_string(id));
  }
  return to_string(profile.records().front().at("profile"));
}

}  // namespace vesmer
