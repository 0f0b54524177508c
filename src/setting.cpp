/*
 * Gives the settings records value equality and Python-style text. Optional sections are held in
 * shared_ptr and compared by the content they point to, so two separately built but equal settings
 * compare equal. The text forms leave passwords out, or mask the one inside the Redis URL; every
 * operator<< delegates to the matching to_string.
 */
#include "vesmer/setting.hpp"

#include <ostream>

#include "vesmer/util/text.hpp"

namespace vesmer {
namespace {

using util::py_bool;
using util::py_quote;

// Sections compare by content; an absent section equals only an absent one.
template <class T>
bool same_section(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
  // Two nulls compare equal; one null and one set section never do.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

template <class T>
std::string section(const std::shared_ptr<T>& s) {
  // An absent section prints as Python's None, taken from util::kPyNone.
  return s ? to_string(*s) : std::string(util::kPyNone);
}

}  // namespace

bool operator==(const StarRocksSetting& a, const StarRocksSetting& b) {
  // The password takes part in equality even though the text form never shows it.
  return a.host == b.host && a.db_port == b.db_port && a.http_port == b.http_port &&
         a.username == b.username && a.password == b.password && a.timezone == b.timezone &&
         a.force_query == b.force_query && same_section(a.sftp, b.sftp) &&
         a.pool_size == b.pool_size;
}

bool operator==(const Setting& a, const Setting& b) {
  // timezone is compared as a plain value, not as a section.
  return same_section(a.redis, b.redis) && same_section(a.starrocks, b.starrocks) &&
         same_section(a.postgres, b.postgres) && same_section(a.sftp, b.sftp) &&
         same_section(a.cron_server, b.cron_server) && a.timezone == b.timezone;
}

// Copies the URL and replaces each password range with "***". With one range (14, 20), out holds
// url[0,14), then "***", then url from 20 on. The ranges must be ascending and must not overlap. A
// URL with no ranges is copied unchanged.
std::string mask_url_password(const std::string& url) {
  std::string out;
  std::size_t shown = 0;
  for (const auto& [from, to] : util::url_password_ranges(url)) {
    out.append(url, shown, from - shown).append("***");
    shown = to;
  }
  return out.append(url, shown);
}

std::string to_string(const RedisSetting& s) {
  // Only the URL text is masked; the ident is shown as it is.
  return "RedisSetting(url=" + py_quote(mask_url_password(s.url)) + ", ident=" + py_quote(s.ident) +
         ")";
}

std::string to_string(const SftpSetting& s) {
  return "SftpSetting(host=" + py_quote(s.host) + ", port=" + std::to_string(s.port) +
         ", username=" + py_quote(s.username) + ", home_path=" + py_quote(s.home_path) + ")";
}

std::string to_string(const StarRocksSetting& s) {
  // The password is left out; the nested sftp section prints through section(), as None or its own
  // text.
  return "StarRocksSetting(host=" + py_quote(s.host) + ", db_port=" + std::to_string(s.db_port) +
         ", http_port=" + std::to_string(s.http_port) + ", username=" + py_quote(s.username) +
         ", timezone=" + py_quote(s.timezone) + ", force_query=" + py_bool(s.force_query) +
         ", sftp=" + section(s.sftp) + ", pool_size=" + std::to_string(s.pool_size) + ")";
}

std::string to_string(const PostgresSetting& s) {
  // Only the host, port and user name are shown.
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

// Each stream operator writes exactly what to_string returns, so logs and to_string agree.
std::ostream& operator<<(std::ostream& os, const RedisSetting& s) { return os << to_string(s); }
std::ostream& operator<<(std::ostream& os, const SftpSetting& s) { return os << to_string(s); }
std::ostream& operator<<(std::ostream& os, const StarRocksSetting& s) { return os << to_string(s); }
std::ostream& operator<<(std::ostream& os, const PostgresSetting& s) { return os << to_string(s); }
std::ostream& operator<<(std::ostream& os, const CronServerSetting& s) {
  return os << to_string(s);
}
std::ostream& operator<<(std::ostream& os, const Setting& s) { return os << to_string(s); }

}  // namespace vesmer
