#include "vesmer/setting.hpp"

#include <algorithm>
#include <ostream>

#include "vesmer/util/text.hpp"

namespace vesmer {
namespace {

using util::py_bool;
using util::py_quote;

// Sections compare by content; an absent section equals only an absent one.
template <class T>
bool same_section(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

template <class T>
std::string section(const std::shared_ptr<T>& s) {
  return s ? to_string(*s) : std::string(util::kPyNone);
}

}  // namespace

bool operator==(const StarRocksSetting& a, const StarRocksSetting& b) {
  return a.host == b.host && a.db_port == b.db_port && a.http_port == b.http_port &&
         a.username == b.username && a.password == b.password && a.timezone == b.timezone &&
         a.force_query == b.force_query && same_section(a.sftp, b.sftp) &&
         a.pool_size == b.pool_size;
}

bool operator==(const Setting& a, const Setting& b) {
  return same_section(a.redis, b.redis) && same_section(a.starrocks, b.starrocks) &&
         same_section(a.postgres, b.postgres) && same_section(a.sftp, b.sftp) &&
         same_section(a.cron_server, b.cron_server) && a.timezone == b.timezone;
}

std::string mask_url_password(const std::string& url) {
  // As URL parsers split it: the authority runs to the first '/' after the scheme, and the
  // userinfo is everything before the authority's last '@'.
  const auto scheme_end = url.find("://");
  const std::size_t auth_begin = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const auto auth_end = std::min(url.find('/', auth_begin), url.size());
  const auto at = url.rfind('@', auth_end == 0 ? 0 : auth_end - 1);
  if (at == std::string::npos || at < auth_begin) return url;
  const auto colon = url.find(':', auth_begin);
  if (colon == std::string::npos || colon > at) return url;  // user only, no password
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string to_string(const RedisSetting& s) {
  return "RedisSetting(url=" + py_quote(mask_url_password(s.url)) + ", ident=" + py_quote(s.ident) +
         ")";
}

std::string to_string(const SftpSetting& s) {
  return "SftpSetting(host=" + py_quote(s.host) + ", port=" + std::to_string(s.port) +
         ", username=" + py_quote(s.username) + ", home_path=" + py_quote(s.home_path) + ")";
}

std::string to_string(const StarRocksSetting& s) {
  return "StarRocksSetting(host=" + py_quote(s.host) + ", db_port=" + std::to_string(s.db_port) +
         ", http_port=" + std::to_string(s.http_port) + ", username=" + py_quote(s.username) +
         ", timezone=" + py_quote(s.timezone) + ", force_query=" + py_bool(s.force_query) +
         ", sftp=" + section(s.sftp) + ", pool_size=" + std::to_string(s.pool_size) + ")";
}

std::string to_string(const PostgresSetting& s) {
  return "PostgresSetting(host=" + py_quote(s.host) + ", db_port=" + std::to_string(s.db_port) +
         ", username=" + py_quote(s.username) + ")";
}

std::string to_string(const CronServerSetting& s) {
  return "CronServerSetting(host=" + py_quote(s.host) + ", port=" + std::to_string(s.port) + ")";
}

std::string to_string(const Setting& s) {
  return "Setting(redis=" + section(s.redis) + ", starrocks=" + section(s.starrocks) +
         ", postgres=" + section(s.postgres) + ", sftp=" + section(s.sftp) +
         ", cron_server=" + section(s.cron_server) + ", timezone=" + py_quote(s.timezone) + ")";
}

std::ostream& operator<<(std::ostream& os, const RedisSetting& s) { return os << to_string(s); }
std::ostream& operator<<(std::ostream& os, const SftpSetting& s) { return os << to_string(s); }
std::ostream& operator<<(std::ostream& os, const StarRocksSetting& s) { return os << to_string(s); }
std::ostream& operator<<(std::ostream& os, const PostgresSetting& s) { return os << to_string(s); }
std::ostream& operator<<(std::ostream& os, const CronServerSetting& s) {
  return os << to_string(s);
}
std::ostream& operator<<(std::ostream& os, const Setting& s) { return os << to_string(s); }

}  // namespace vesmer
