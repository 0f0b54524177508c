/*
 * Reads the seven server variables into a DataServices, collecting the name of every unset, empty
 * or malformed one so a single exception lists them all. The other two functions take that
 * DataServices: facade_setting builds the warehouse and Redis sections of the facade's Setting,
 * and seed_sample_warehouse replays a SQL file on the "research" database one statement at a time.
 */
#include "data_services.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vesmer/dbo/database.hpp>
#include <vesmer/util/text.hpp>

using namespace vesmer;

namespace {

// Adds `name` to the comma-separated list `missing`.
void note(std::string& missing, const char* name) {
  missing += missing.empty() ? name : std::string(", ") + name;
}

// Returns the variable's text, or an empty string after noting its name when it is unset or empty.
std::string take(const char* name, std::string& missing) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    note(missing, name);
    return {};
  }
  return value;
}

// An empty value was already noted by take, so the !text.empty() guard keeps the name from being
// listed twice. "80x" parses as 80 but leaves ptr on 'x', so whole is false and the name is noted;
// "70000" parses whole but exceeds 65535. The port is returned even when invalid, because the
// caller throws once any name is noted.
int take_port(const char* name, std::string& missing) {
  const std::string text = take(name, missing);
  int port = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), port);
  const bool whole = res.ec == std::errc() && res.ptr == text.data() + text.size();
  if (!text.empty() && (!whole || port <= 0 || port > 65535)) note(missing, name);
  return port;
}

// A line that is empty or only spaces and tabs counts as a comment too, so blank lines never enter
// a statement.
bool is_comment(const std::string& line) {
  const auto first = line.find_first_not_of(" \t");
  return first == std::string::npos || line.compare(first, 2, "--") == 0;
}

}  // namespace

// Every variable is read before the check, so one message names all the failures instead of the
// first one only.
DataServices data_services_from_env() {
  std::string missing;
  DataServices s;
  s.mysql_host = take("VESMER_MYSQL_HOST", missing);
  s.mysql_port = take_port("VESMER_MYSQL_PORT", missing);
  s.mysql_user = take("VESMER_MYSQL_USER", missing);
  s.mysql_password = take("VESMER_MYSQL_PASSWORD", missing);
  s.redis_host = take("VESMER_REDIS_HOST", missing);
  s.redis_port = take_port("VESMER_REDIS_PORT", missing);
  s.redis_password = take("VESMER_REDIS_PASSWORD", missing);
  if (!missing.empty()) {
    throw std::runtime_error(
        "the data side needs a MariaDB server and a Redis server; not set or not valid: " +
        missing + " (scripts/build-install.sh starts both and sets them)");
  }
  return s;
}

std::shared_ptr<Setting> facade_setting(const DataServices& s) {
  auto setting = std::make_shared<Setting>();
  // The HTTP port serves only the warehouse's stream load, which the demo does not use.
  setting->starrocks =
      std::make_shared<StarRocksSetting>(s.mysql_host, s.mysql_port,
                                         /*http_port=*/8040, s.mysql_user, s.mysql_password);
  // The password is percent-encoded so characters such as '@' or ':' in it cannot end the URL's
  // user-info part early.
  setting->redis = std::make_shared<RedisSetting>(
      "redis://default:" + util::percent_encode(s.redis_password) + "@" + s.redis_host + ":" +
          std::to_string(s.redis_port) + "/" + std::to_string(kRedisDatabase),
      kConsumerGroup);
  return setting;
}

int seed_sample_warehouse(const DataServices& s, const std::string& sql_path) {
  std::ifstream in(sql_path);
  if (!in) throw std::runtime_error("cannot read the sample warehouse " + sql_path);
  Database research("mysql://" + util::percent_encode(s.mysql_user) + ":" +
                    util::percent_encode(s.mysql_password) + "@" + s.mysql_host + ":" +
                    std::to_string(s.mysql_port) + "/research");
  int statements = 0;
  std::string statement;
  // Lines accumulate until one ends in ';', so a statement may span lines; text after the last ';'
  // is never executed.
  for (std::string line; std::getline(in, line);) {
    if (is_comment(line)) continue;
    statement += line;
    statement += '\n';
    // '\r' is skipped as well, so a file with CRLF line ends still ends its statements.
    const auto last = line.find_last_not_of(" \t\r");
    if (last != std::string::npos && line[last] == ';') {
      research.execute(statement);
      ++statements;
      statement.clear();
    }
  }
  research.close();
  return statements;
}
