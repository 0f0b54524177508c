#include "vesmer/setting.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vesmer {
namespace {

std::shared_ptr<StarRocksSetting> starrocks() {
  return std::make_shared<StarRocksSetting>("sr-host", 9030, 8030, "reader", "sr-secret");
}

TEST(Setting, DefaultsOfEmptySettingAndStarRocks) {
  const Setting s;
  EXPECT_FALSE(s.redis || s.starrocks || s.postgres || s.sftp || s.cron_server);
  EXPECT_EQ(s.timezone, "Asia/Shanghai");
  EXPECT_EQ(to_string(s),
            "Setting(redis=None, starrocks=None, postgres=None, sftp=None, cron_server=None, "
            "timezone='Asia/Shanghai')");

  const auto sr = starrocks();
  EXPECT_EQ(sr->timezone, "Asia/Shanghai");
  EXPECT_FALSE(sr->force_query);
  EXPECT_EQ(sr->sftp, nullptr);
  EXPECT_EQ(sr->pool_size, 1);
}

TEST(Setting, EqualityComparesSectionsByContent) {
  Setting a;
  Setting b;
  a.starrocks = starrocks();
  b.starrocks = starrocks();
  a.postgres = std::make_shared<PostgresSetting>("pg", 5432, "u", "p");
  b.postgres = std::make_shared<PostgresSetting>("pg", 5432, "u", "p");
  EXPECT_EQ(a, b);

  b.starrocks->sftp = std::make_shared<SftpSetting>("h", 22, "u", "p", "/home");
  EXPECT_NE(a, b);
  a.starrocks->sftp = std::make_shared<SftpSetting>("h", 22, "u", "p", "/home");
  EXPECT_EQ(a, b);
  a.postgres->password = "other";  // secrets take part in equality
  EXPECT_NE(a, b);
  b.postgres = nullptr;
  EXPECT_NE(a, b);
}

TEST(Setting, ComponentSeesChangesThroughSharedSection) {
  Setting s;
  s.cron_server = std::make_shared<CronServerSetting>("cron", 80);
  const std::shared_ptr<CronServerSetting> held = s.cron_server;
  s.cron_server->port = 8080;
  EXPECT_EQ(held->port, 8080);
}

TEST(Setting, RenderingNamesFieldsInOrderAndHidesSecrets) {
  auto sr = starrocks();
  sr->sftp = std::make_shared<SftpSetting>("sftp-host", 22, "exp", "sftp-secret", "/data/x");
  Setting s(std::make_shared<RedisSetting>("redis://user:redis-secret@10.0.0.1:6379/0", "ident1"),
            sr, std::make_shared<PostgresSetting>("pg", 5432, "u", "pg-secret"), nullptr,
            std::make_shared<CronServerSetting>("cron", 9000));
  const std::string text = to_string(s);
  EXPECT_EQ(text,
            "Setting(redis=RedisSetting(url='redis://user:***@10.0.0.1:6379/0', ident='ident1'), "
            "starrocks=StarRocksSetting(host='sr-host', db_port=9030, http_port=8030, "
            "username='reader', timezone='Asia/Shanghai', force_query=False, "
            "sftp=SftpSetting(host='sftp-host', port=22, username='exp', home_path='/data/x'), "
            "pool_size=1), postgres=PostgresSetting(host='pg', db_port=5432, username='u'), "
            "sftp=None, cron_server=CronServerSetting(host='cron', port=9000), "
            "timezone='Asia/Shanghai')");
  for (const char* secret : {"redis-secret", "sftp-secret", "sr-secret", "pg-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  std::ostringstream os;
  os << *s.cron_server;
  EXPECT_EQ(os.str(), "CronServerSetting(host='cron', port=9000)");
}

TEST(Setting, MaskUrlPassword) {
  struct Case {
    const char* url;
    const char* masked;
  };
  constexpr Case kCases[] = {
      {"redis://user:pw@host:6379/0", "redis://user:***@host:6379/0"},
      {"redis://:pw@host:6379", "redis://:***@host:6379"},
      {"redis://host:6379/0", "redis://host:6379/0"},
      {"redis://user@host:6379", "redis://user@host:6379"},
      {"redis://host/0?x=a@b", "redis://host/0?x=a@b"},
      {"redis://u:p@ss:w@rd@host", "redis://u:***@host"},
      // Malformed texts: whatever reads as "user:password@" is masked, the scheme and slashes
      // before it however mistyped, the password holding any separator.
      {"mysql//u:pw@h:1/db", "mysql//u:***@h:1/db"},
      {"mysql:/u:pw@h/db", "mysql:/u:***@h/db"},
      {"mysql:///u:pw@h/db", "mysql:///u:***@h/db"},
      {"u:pw@h:3306/db", "u:***@h:3306/db"},
      {"mysql://u:p/w?x#y@h/db", "mysql://u:***@h/db"},
      {"mysql://u:pw@[::1]:3306/db", "mysql://u:***@[::1]:3306/db"},
      {"mysql://u@[::1]:3306/db", "mysql://u@[::1]:3306/db"},
      // Without a ':' after the scheme, one slash may be the password's first character.
      {"u:/pw@h/db", "u:***@h/db"},
      {"sqlite:////data/a@b.db", "sqlite:////data/a@b.db"},
      // A password given as a query parameter, to the end of the text.
      {"postgresql://u@h/db?sslmode=x&password=p&w&a=b",
       "postgresql://u@h/db?sslmode=x&password=***"},
      {"postgresql://u:pw@h/db?password=pw", "postgresql://u:***@h/db?password=***"},
      {"postgresql://h/db?mypassword=x", "postgresql://h/db?mypassword=x"},
      // A URL that parses: its password alone, whatever '@' its path or query holds; every key
      // that decodes to a password key, in any case, its value alone.
      {"mysql://alice:pw@db:3306/prod?x=a@b", "mysql://alice:***@db:3306/prod?x=a@b"},
      {"sqlite:///C:/data/x@y.db", "sqlite:///C:/data/x@y.db"},
      {"postgresql://u:p%40w@[::1]:5432/db?pass%77ord=pw&%70assword=pw&x=a@b",
       "postgresql://u:***@[::1]:5432/db?pass%77ord=***&%70assword=***&x=a@b"},
      {"postgresql://h/db?sslpassword=pw&PassWord=pw&sslmode=require",
       "postgresql://h/db?sslpassword=***&PassWord=***&sslmode=require"},
      // An '@' past the host, in the database or in a query right after the host, is where a
      // password holding a raw '/', '?' or '#' ends: the wide rule, however the URL parses. An
      // '@' in a query value after the path, or escaped, is the URL's own.
      {"postgresql://app:12/xY+z=@db:5432/prod", "postgresql://app:***@db:5432/prod"},
      {"mysql://u:1/Sekret9@db.example/quant", "mysql://u:***@db.example/quant"},
      {"mysql://u:12/Se#kret9@db.example/quant", "mysql://u:***@db.example/quant"},
      {"mysql://u:12?a=Sekret9@db/quant", "mysql://u:***@db/quant"},
      {"postgresql://u:5432?Sekret8@127.0.0.1:5432/db?sslpassword=Other7",
       "postgresql://u:***@127.0.0.1:5432/db?sslpassword=***"},
      {"mysql://db:3306/prod?x=a@b", "mysql://db:3306/prod?x=a@b"},
      {"postgresql://u:pw@h:5432/da%40ta?x=a@b", "postgresql://u:***@h:5432/da%40ta?x=a@b"},
      // Malformed: a key that decodes to a password key hides the rest of the text.
      {"postgresql://db:0/prod?pass%77ord=pw&x=1", "postgresql://db:0/prod?pass%77ord=***"},
      {"redis://h/0?SSLPASSWORD=pw&x=1", "redis://h/0?SSLPASSWORD=***"},
      // Malformed: a user name may hold a raw '@', so a port's ':' before the last '@' may be the
      // password's, and hides up to it.
      {"postgres://user-name@localhost:5432?application_name=a@b",
       "postgres://user-name@localhost:***@b"},
      {"postgres://u@[::1]:5432?x=a@b", "postgres://u@[:***@b"},
      {"mysql://user@corp:p/w@host/db", "mysql://user@corp:***@host/db"},
      {"redis://ops@acme.io:1234/secret@cache:6379/0", "redis://ops@acme.io:***@cache:6379/0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(mask_url_password(c.url), c.masked);
  }
}

}  // namespace
}  // namespace vesmer
