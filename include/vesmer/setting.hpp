// The library's configuration: one record per outside service and the top-level `Setting` that
// groups an optional section of each kind with a time-zone name.
//
// Records carry data only: nothing validates them, loads them from files or writes them anywhere.
// Sections are held through shared pointers because a component keeps the very record it was
// given: a change made to a section after construction is seen by every holder. An absent section
// is a null pointer.
//
// Example:
//   auto sr = std::make_shared<StarRocksSetting>("10.0.0.5", 9030, 8030, "reader", pw);
//   sr->sftp = std::make_shared<SftpSetting>("10.0.0.6", 22, "export", pw2, "/data/export");
//   Setting setting;
//   setting.starrocks = sr;
//
// Text forms (`to_string`, `operator<<`) follow the record rendering the system logs:
//   StarRocksSetting(host='h', db_port=9030, http_port=8030, username='u',
//   timezone='Asia/Shanghai', force_query=False, sftp=None, pool_size=1)
// Passwords never appear in a rendering: the `password` fields are left out and the password
// inside `RedisSetting.url` is shown as "***". Equality compares every field, secrets included.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

namespace vesmer {

struct RedisSetting {
  std::string url;
  std::string ident;

  RedisSetting(std::string url, std::string ident) : url(std::move(url)), ident(std::move(ident)) {}
  friend bool operator==(const RedisSetting&, const RedisSetting&) = default;
};

struct SftpSetting {
  std::string host;
  int port;
  std::string username;
  std::string password;
  std::string home_path;

  SftpSetting(std::string host, int port, std::string username, std::string password,
              std::string home_path)
      : host(std::move(host)),
        port(port),
        username(std::move(username)),
        password(std::move(password)),
        home_path(std::move(home_path)) {}
  friend bool operator==(const SftpSetting&, const SftpSetting&) = default;
};

struct StarRocksSetting {
  std::string host;
  int db_port;
  int http_port;
  std::string username;
  std::string password;
  std::string timezone = "Asia/Shanghai";  // read by nothing
  bool force_query = false;                // stored only
  std::shared_ptr<SftpSetting> sftp;       // present: large results take the Parquet export path
  int pool_size = 1;

  StarRocksSetting(std::string host, int db_port, int http_port, std::string username,
                   std::string password, std::string timezone = "Asia/Shanghai",
                   bool force_query = false, std::shared_ptr<SftpSetting> sftp = nullptr,
                   int pool_size = 1)
      : host(std::move(host)),
        db_port(db_port),
        http_port(http_port),
        username(std::move(username)),
        password(std::move(password)),
        timezone(std::move(timezone)),
        force_query(force_query),
        sftp(std::move(sftp)),
        pool_size(pool_size) {}
  friend bool operator==(const StarRocksSetting& a, const StarRocksSetting& b);
};

struct PostgresSetting {
  std::string host;
  int db_port;
  std::string username;
  std::string password;

  PostgresSetting(std::string host, int db_port, std::string username, std::string password)
      : host(std::move(host)),
        db_port(db_port),
        username(std::move(username)),
        password(std::move(password)) {}
  friend bool operator==(const PostgresSetting&, const PostgresSetting&) = default;
};

struct CronServerSetting {
  std::string host;
  int port;

  CronServerSetting(std::string host, int port) : host(std::move(host)), port(port) {}
  friend bool operator==(const CronServerSetting&, const CronServerSetting&) = default;
};

struct Setting {
  std::shared_ptr<RedisSetting> redis;
  std::shared_ptr<StarRocksSetting> starrocks;
  std::shared_ptr<PostgresSetting> postgres;
  std::shared_ptr<SftpSetting> sftp;  // carried for applications; no component reads it
  std::shared_ptr<CronServerSetting> cron_server;
  std::string timezone = "Asia/Shanghai";

  Setting() = default;
  Setting(std::shared_ptr<RedisSetting> redis,
          std::shared_ptr<StarRocksSetting> starrocks = nullptr,
          std::shared_ptr<PostgresSetting> postgres = nullptr,
          std::shared_ptr<SftpSetting> sftp = nullptr,
          std::shared_ptr<CronServerSetting> cron_server = nullptr,
          std::string timezone = "Asia/Shanghai")
      : redis(std::move(redis)),
        starrocks(std::move(starrocks)),
        postgres(std::move(postgres)),
        sftp(std::move(sftp)),
        cron_server(std::move(cron_server)),
        timezone(std::move(timezone)) {}
  friend bool operator==(const Setting& a, const Setting& b);
};

std::string to_string(const RedisSetting& s);
std::string to_string(const SftpSetting& s);
std::string to_string(const StarRocksSetting& s);
std::string to_string(const PostgresSetting& s);
std::string to_string(const CronServerSetting& s);
std::string to_string(const Setting& s);

std::ostream& operator<<(std::ostream& os, const RedisSetting& s);
std::ostream& operator<<(std::ostream& os, const SftpSetting& s);
std::ostream& operator<<(std::ostream& os, const StarRocksSetting& s);
std::ostream& operator<<(std::ostream& os, const PostgresSetting& s);
std::ostream& operator<<(std::ostream& os, const CronServerSetting& s);
std::ostream& operator<<(std::ostream& os, const Setting& s);

// A connection URL with its password replaced by "***" (user and everything else kept), for
// any text that may reach a log or a screen: the userinfo's password and the value of every
// query key that decodes to "password" or "sslpassword"; in a malformed URL, or one with an '@'
// past its host that a password holding a raw '/', '?' or '#' leaves ("u:12/xY@h/db"), whatever
// reads as "user:password@" in it too (util::url_password_ranges).
std::string mask_url_password(const std::string& url);

}  // namespace vesmer
