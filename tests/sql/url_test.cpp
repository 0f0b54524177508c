#include "vesmer/sql/url.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "vesmer/setting.hpp"
#include "vesmer/sql/engine.hpp"

namespace vesmer::sql {
namespace {

// The message parse_url refuses `url` with; a failure of the test when it accepts it.
std::string refusal(const char* url) {
  try {
    parse_url(url);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  ADD_FAILURE() << "accepted: " << url;
  return {};
}

TEST(UrlTest, ParsesServerUrlsWithPercentEncodedCredentials) {
  const Url u = parse_url("postgresql://us%40er:p%3Aw%2Fd%25@db.local:5433/quant?sslmode=disable");
  EXPECT_EQ(u.dialect, "postgresql");
  EXPECT_EQ(u.user, "us@er");
  EXPECT_EQ(u.password, "p:w/d%");
  EXPECT_EQ(u.host, "db.local");
  EXPECT_EQ(u.port, 5433);
  EXPECT_EQ(u.database, "quant");
  ASSERT_EQ(u.query.size(), 1u);
  EXPECT_EQ(u.query[0].first, "sslmode");
  EXPECT_EQ(u.masked(), "postgresql://us@er:***@db.local:5433/quant");
}

TEST(UrlTest, SchemesMapToDialects) {
  struct Case {
    const char* url;
    const char* dialect;
    int port;
  };
  constexpr Case kCases[] = {
      {"postgres://u@h/db", "postgresql", 0},
      {"mysql+pymysql://u:p@h:3306/research", "mysql", 3306},
      {"mariadb://u:p@h/research", "mysql", 0},
      {"starrocks://u:p@h:9030/research", "starrocks", 9030},
      {"mysql://u:p@[::1]:3306/db", "mysql", 3306},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const Url u = parse_url(c.url);
    EXPECT_EQ(u.dialect, c.dialect);
    EXPECT_EQ(u.port, c.port);
  }
  EXPECT_EQ(parse_url("mysql://u:p@[::1]:3306/db").host, "::1");
}

TEST(UrlTest, SqlitePaths) {
  EXPECT_EQ(parse_url("sqlite:///relative.db").database, "relative.db");
  EXPECT_EQ(parse_url("sqlite:////abs/path.db").database, "/abs/path.db");
  EXPECT_TRUE(parse_url("sqlite://").in_memory());
  EXPECT_TRUE(parse_url("sqlite:///:memory:").in_memory());
  EXPECT_FALSE(parse_url("sqlite:///x.db").in_memory());
}

TEST(UrlTest, BadUrlsAreRejectedWithoutShowingThePassword) {
  const char* kBad[] = {
      "localhost:5432/db",                   // no scheme
      "oracle://u:secretpw@h/db",            // unknown scheme
      "postgresql://u:secretpw@h:99999/db",  // port out of range
      "postgresql://u:secretpw@h:54x/db",    // port not a number
      "postgresql://u:secretpw@h:/db",       // empty port
      "postgresql://u:secret%zzpw@h/db",     // bad percent escape
      "postgresql://u:secretpw%4@h/db",      // truncated percent escape
      "mysql://u:secretpw@/db",              // no host
      "mysql://u:secretpw@[::1/db",          // unclosed IPv6 bracket
      "sqlite://host/x.db",                  // SQLite takes no host
  };
  for (const char* url : kBad) {
    SCOPED_TRACE(url);
    const std::string what = refusal(url);
    EXPECT_EQ(what.find("secret"), std::string::npos) << what;
  }
}

// Whatever part fails, and however the separators are mistyped, no piece of a password reaches the
// message. Every password here is "Xq7" and "S3cret" around a character a URL gives a meaning to.
TEST(UrlTest, MalformedUrlsNeverShowAnyPieceOfThePassword) {
  const char* kBad[] = {
      "mysql//vesmer:Xq7-S3cret@127.0.0.1:58411/research",         // "//" without ':'
      "mysql:/vesmer:Xq7-S3cret@127.0.0.1:58411/research",         // ":/"
      "mysql:///vesmer:Xq7-S3cret@127.0.0.1:58411/research",       // ":///": no host
      "mysql:vesmer:Xq7-S3cret@127.0.0.1/research",                // ':' alone
      "vesmer:Xq7-S3cret@127.0.0.1:3306/research",                 // no scheme
      "vesmer:/Xq7-S3cret@127.0.0.1/research",                     // no scheme, '/' in the password
      "mysql://vesmer:Xq7-S3cret@127.0.0.1:33o6/research",         // bad port
      "mysql://vesmer:Xq7-S3cret@127.0.0.1/research?timeout",      // bad query
      "mysql://vesmer:Xq7@S3cret@127.0.0.1:0/research",            // '@' in the password
      "mysql://vesmer:Xq7/S3cret@127.0.0.1/research",              // '/' in the password: a "port"
      "mysql://vesmer:Xq7:S3cret/x@127.0.0.1/research",            // ':' and '/' in the password
      "mysql://vesmer:Xq7?S3cret@127.0.0.1/research",              // '?' in the password
      "mysql://vesmer:Xq7#S3cret@[::1/research",                   // '#' in it, unclosed bracket
      "mysql://:Xq7-S3cret@/research",                             // no user, no host
      "oracle//vesmer:Xq7-S3cret@127.0.0.1/research",              // unknown scheme, mistyped
      "vesmer:Xq7-S3cret@h://x",                                   // the "scheme" holds it
      "postgresql://vesmer@h/research?password=Xq7-S3cret&ssl",    // a query password
      "postgresql://vesmer@h:0/research?pass%77ord=Xq7-S3cret",    // bad port, encoded key
      "postgresql://vesmer@h:0/research?%70assword=Xq7-S3cret",    // bad port, encoded key
      "postgresql://vesmer@h/research?sslpassword=Xq7&S3cret",     // the key file's, with '&'
      "postgresql://vesmer@h:0/research?Password=Xq7-S3cret",      // any case
      "postgresql://vesmer:5432?Xq7-S3cret@h/research?sslmode=x",  // '?' in it: '@' in a key
  };
  for (const char* url : kBad) {
    SCOPED_TRACE(url);
    const std::string what = refusal(url);
    for (const char* piece : {"Xq7", "S3cret"}) {
      EXPECT_EQ(what.find(piece), std::string::npos) << what;
    }
  }
  EXPECT_EQ(refusal("mysql//vesmer:WrongPw-S3cret@127.0.0.1:58411/research"),
            "invalid database URL 'mysql//vesmer:***@127.0.0.1:58411/research': expected "
            "scheme://");
}

// A password with a raw '/', '?' or '#' ends the host early, leaving an '@' past it: the host,
// port, database or query would be pieces of the password. Such a URL is refused before anything
// resolves or connects to a piece of it, and the message hides from the user name's ':' to the
// last '@', as a malformed URL's does. An '@' in a query value after the database, or an escaped
// one, is the URL's own.
TEST(UrlTest, AnAtPastTheHostIsRefusedBeforeAnyConnection) {
  struct Case {
    const char* url;
    const char* masked;
  };
  const std::string password =
      "; if it belongs to the password, percent-encode '@', '/', '?' and '#' there (%40, %2F, %3F, "
      "%23)";
  const std::string in_database = "an '@' in the database name: percent-encode it (%40)";
  const std::string in_query =
      "an '@' in a query value with no database before it: percent-encode it (%40), or name the "
      "database first ('/db?key=a@b')";
  struct Refused {
    Case c;
    std::string why;
  };
  const Refused kRefused[] = {
      {{"postgresql://u:se@cretpart/pass@h/db", "postgresql://u:***@h/db"}, in_database + password},
      {{"mysql://u:se@cretpart/pass@h/db", "mysql://u:***@h/db"}, in_database + password},
      {{"postgresql://u:ab:cdefgh:123/x@h/db", "postgresql://u:***@h/db"}, in_database + password},
      {{"postgresql://app:12/xY+z=@db:5432/prod", "postgresql://app:***@db:5432/prod"},
       in_database + password},
      {{"mysql://u:12?a=Sekret9@db/quant?x=1", "mysql://u:***@db/quant?x=1"}, in_query + password},
      {{"mysql://127.0.0.1:1/Sekret9@db.example/quant", "mysql://127.0.0.1:***@db.example/quant"},
       in_database + password},
      // No database: the query's '@' may be the password's end.
      {{"mysql://u:pw@h?x=a@b", "mysql://u:***@b"}, in_query + password},
      {{"postgresql://u:pw@h/my@db", "postgresql://u:***@db"}, in_database + password},
      // A user name may hold a raw '@' (an e-mail address), so "user@host:port" before the last
      // '@' may as well be a user name and a password: hidden, the advice naming both.
      {{"postgresql://ops@acme.io:1234/secret@db.example.com:5432/quant",
        "postgresql://ops@acme.io:***@db.example.com:5432/quant"},
       in_database + password},
      {{"postgresql://ops@acme.io:1234?a=secret@db.example.com:5432",
        "postgresql://ops@acme.io:***@db.example.com:5432"},
       in_query + password},
      {{"mysql://ops@acme.io:7/secret@db.example.com/quant",
        "mysql://ops@acme.io:***@db.example.com/quant"},
       in_database + password},
      {{"starrocks://ops@acme.io:12345#se/cret@db.example.com/quant",
        "starrocks://ops@acme.io:***@db.example.com/quant"},
       in_database + password},
      {{"starrocks://ops@acme.io:99?secret@db.example.com/quant",
        "starrocks://ops@acme.io:***@db.example.com/quant"},
       "query parameter without '='"},
      {{"postgres://u@localhost:5432?application_name=a@b", "postgres://u@localhost:***@b"},
       in_query + password},
      {{"postgres://user-name@[::1]:5432?application_name=a@b&password=Sekret9",
        "postgres://user-name@[:***@b&password=***"},
       in_query + password},
      // With no ':' before the last '@' no reading holds a password: nothing is hidden, and the
      // advice is about the '@' alone.
      {{"postgres://u@localhost?application_name=a@b",
        "postgres://u@localhost?application_name=a@b"},
       in_query},
      {{"postgresql://u@h/my@db", "postgresql://u@h/my@db"}, in_database},
      {{"postgresql://ops@acme.io@h/my@db", "postgresql://ops@acme.io@h/my@db"}, in_database},
  };
  for (const auto& [c, why] : kRefused) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(refusal(c.url), std::string("invalid database URL '") + c.masked + "': " + why);
    EXPECT_EQ(mask_url_password(c.url), c.masked);
    EXPECT_THROW((void)Engine(c.url), std::invalid_argument);
  }

  constexpr Case kKept[] = {
      {"postgresql://u:pw@h:5432/da%40ta?x=a@b", "postgresql://u:***@h:5432/da@ta"},
      {"mysql://u:p%2F%3F%23%40w@h/db?x=a@b", "mysql://u:***@h/db"},
  };
  for (const auto& c : kKept) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(parse_url(c.url).masked(), c.masked);
  }
  EXPECT_EQ(parse_url("mysql://u:p%2F%3F%23%40w@h/db").password, "p/?#@w");
}

}  // namespace
}  // namespace vesmer::sql
