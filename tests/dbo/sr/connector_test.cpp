// The warehouse store's connector: construction, the plain and export paths, close, and the CSV
// header reader.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "dbo/sr/internal.hpp"
#include "dbo/sr/sr_fixture.hpp"
#include "support/files.hpp"
#include "support/in_forked_child.hpp"
#include "utils/logger_test_capture.hpp"
#include "utils/tcp_relay.hpp"
#include "vesmer/errors.hpp"

namespace vesmer::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using utils::logger::testing::LogCapture;

constexpr const char* kWarning =
    "Querying large amounts of data may take a long time. Consider adding SFTP settings to "
    "speed up.";

class SrConnectorTest : public SrTest {
 protected:
  void SetUp() override {
    SrTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    exec("CREATE TABLE bars (id BIGINT, px DOUBLE, note VARCHAR(16))");
    exec("INSERT INTO bars VALUES (1, 1.5, 'a'), (2, 2.5, 'b'), (3, 3.5, 'c'), (4, 4.5, 'd')");
  }
};

TEST_F(SrConnectorTest, WithoutSftpWarnsOnceAndQueriesOnThePlainPath) {
  LogCapture capture;
  StarRocks& s = sr();
  int warnings = 0;
  for (const auto& r : capture.records()) warnings += r.message == kWarning;
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(s.home_path, "");
  EXPECT_EQ(s.sftp_setting, nullptr);

  EXPECT_THROW(s.query_with_cache("SELECT * FROM bars"), NotImplementedError);
  EXPECT_TRUE(wh().statements().empty());

  const Table t = s.query_large_data("SELECT id FROM bars WHERE id > :min", Row{{"min", 2}});
  EXPECT_EQ(t.column_names(), std::vector<std::string>{"id"});
  EXPECT_EQ(t.num_rows(), 2);
  EXPECT_EQ(last().sql, "SELECT id FROM bars WHERE id > ?");
  EXPECT_EQ(last().params, vals({2}));

  // query(sql) gives a table here, the gateway's row maps with "records".
  EXPECT_TRUE(s.query("SELECT * FROM bars").is_dataframe());
  EXPECT_EQ(s.query("SELECT * FROM bars", "records").records().size(), 4u);
  EXPECT_EQ(s.query("SELECT * FROM bars WHERE id < 0").dataframe().num_columns(), 0u);
}

TEST_F(SrConnectorTest, UrlCarriesTheFixedDatabaseAndEncodedCredentials) {
  StarRocksSetting st("10.0.0.5", 9030, 8030, "us:er", "p@ss/w:rd%");
  StarRocks s(st);
  EXPECT_EQ(s.db_url, "starrocks://us%3Aer:p%40ss%2Fw%3Ard%25@10.0.0.5:9030/research");
  EXPECT_EQ(s.http_url, "http://10.0.0.5:8030");
  EXPECT_EQ(s.username, "us:er");
  EXPECT_EQ(s.password, "p@ss/w:rd%");
  EXPECT_EQ(s._get_dialect_name(), "starrocks");
  EXPECT_EQ(s.engine->url().password, "p@ss/w:rd%");
  EXPECT_EQ(s.engine->url().database, "research");
}

TEST_F(SrConnectorTest, PasswordWithReservedCharactersLogsInAndStaysOutOfErrors) {
  const std::string user = "sr_u" + std::to_string(::getpid());
  const std::string pw = "p@ss/w:rd";
  admin_->execute("DROP USER IF EXISTS '" + user + "'@'127.0.0.1'");
  admin_->execute("CREATE USER '" + user + "'@'127.0.0.1' IDENTIFIED BY '" + pw + "'");
  admin_->execute("GRANT ALL ON " + db_name_ + ".* TO '" + user + "'@'127.0.0.1'");
  StarRocksSetting st = setting();
  st.host = "127.0.0.1";
  st.username = user;
  st.password = pw;
  {
    LogCapture capture;
    StarRocks s(st, options());
    EXPECT_EQ(s.query("SELECT COUNT(*) AS n FROM bars").dataframe().column("n").value(0), Value(4));
    for (const auto& r : capture.records()) EXPECT_THAT(r.message, Not(HasSubstr(pw)));
  }
  st.password = "wrong@pw";
  StarRocks bad(st, options());
  try {
    bad.query("SELECT 1");
    FAIL() << "login with a wrong password succeeded";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), Not(HasSubstr("wrong@pw")));
  }
  admin_->execute("DROP USER '" + user + "'@'127.0.0.1'");
}

// A forked worker that destroys its copy of the store (one with an open transaction and an idle
// pooled connection) ends neither of the parent's sessions.
TEST_F(SrConnectorTest, AForkedChildDestroyingTheStoreLeavesTheParentsSessionsAlone) {
  StarRocks& s = sr();
  // The server's number for the pool's idle connection.
  const auto pooled_connection = [&] {
    return s.engine->acquire()->query({"SELECT CONNECTION_ID() AS id", {}}).rows.at(0).at("id");
  };
  s.begin();
  s.execute("INSERT INTO bars VALUES (5, 5.5, 'e')");
  const Value idle = pooled_connection();
  EXPECT_EQ(run_in_forked_child([&] { sr_.reset(); }), "");
  ASSERT_NO_THROW(s.execute("INSERT INTO bars VALUES (6, 6.5, 'f')"));
  EXPECT_EQ(pooled_connection(), idle) << "the idle connection was ended and replaced";
  s.commit();
  EXPECT_EQ(s.query("SELECT id FROM bars WHERE id > 4", "records").records().size(), 2u);
}

TEST_F(SrConnectorTest, RefusesAHomePathThatCannotBeAStatementLiteral) {
  for (const std::string path :
       {"relative/dir", "", "/data/it's", "/data/a\\b", "/data/a\nb", "/data/\"q\""}) {
    SCOPED_TRACE(path);
    StarRocksSetting st = setting();
    st.sftp = std::make_shared<SftpSetting>("127.0.0.1", 22, "u", "p", path);
    EXPECT_THROW(StarRocks(st, options()), std::invalid_argument);
  }
}

class SrExportTest : public SrConnectorTest {
 protected:
  void SetUp() override {
    SrConnectorTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    VESMER_REQUIRE_SERVICE("VESMER_SFTP_HOST");
  }
};

TEST_F(SrExportTest, ExportsIntoADatedUuidDirectoryAndReadsItBack) {
  LogCapture capture;
  StarRocks& s = sr(true);
  const Table t = s.query_large_data("\nSELECT * FROM bars WHERE id >= :lo", Row{{"lo", 2}});
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"id", "px", "note"}));
  EXPECT_EQ(t.column("id").to_values(), vals({2, 3, 4}));

  const auto exports = wh().statements_starting("INSERT INTO FILES(");
  ASSERT_EQ(exports.size(), 1u);
  const std::string dir = wh().export_dirs().at(0);
  const std::string today = sr_internal::ymd_compact(TimeArg(system_clock().local_now()));
  const std::regex form(home_ + "/" + today +
                        "/[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(dir, form)) << dir;
  EXPECT_EQ(exports[0].sql, "INSERT INTO FILES('path' = 'file://" + dir +
                                "','format' = 'parquet')\nSELECT * FROM bars WHERE id >= ?");
  EXPECT_EQ(exports[0].params, vals({2}));
  EXPECT_TRUE(std::filesystem::is_directory(dir));

  bool creating = false;
  for (const auto& r : capture.records())
    creating |= r.message == "Not found cache file, start creating";
  EXPECT_TRUE(creating);

  // records: row maps of the same table.
  const QueryResult rec = s.query_with_cache("SELECT id FROM bars WHERE id = 1", "records");
  ASSERT_TRUE(rec.is_records());
  EXPECT_EQ(rec.records(), (Rows{Row{{"id", 1}}}));
  // A second export: the same SFTP session, a new directory beside the first.
  const auto* client = s.sftp_client.get();
  s.query_large_data("SELECT id FROM bars");
  EXPECT_EQ(s.sftp_client.get(), client);
  const auto dirs = wh().export_dirs();
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_NE(dirs[1], dirs[2]);
  EXPECT_EQ(dirs[1].substr(0, dirs[1].rfind('/')), dirs[2].substr(0, dirs[2].rfind('/')));
}

TEST_F(SrExportTest, DateFolderIsTheLocalDateAtTheCall) {
  struct Fixed : Clock {
    SysTime now() const override { return from_local(make_local(2024, 2, 29, 23, 59, 59, 999999)); }
  } clock;
  StarRocksOptions o = options();
  o.clock = &clock;
  StarRocks s(setting(true), o);
  s.query_large_data("SELECT id FROM bars");
  const std::string dir = wh().export_dirs().at(0);
  EXPECT_EQ(dir.substr(0, home_.size() + 10), home_ + "/20240229/");
}

TEST_F(SrExportTest, ResultShapesOfEachExportMode) {
  using Mode = WarehouseStandIn::ExportMode;
  StarRocks& s = sr(true);
  {
    SCOPED_TRACE("several files: every row once, file by file");
    wh().set_export_mode(Mode::kSeveralFiles, 3);
    Table t = s.query_large_data("SELECT * FROM bars").sort("id");
    EXPECT_EQ(t.column("id").to_values(), vals({1, 2, 3, 4}));
    EXPECT_EQ(t.column("note").to_values(), vals({"a", "b", "c", "d"}));
  }
  {
    SCOPED_TRACE("a file without rows: the columns, no rows");
    wh().set_export_mode(Mode::kOneFile);
    Table t = s.query_large_data("SELECT * FROM bars WHERE id > 100");
    EXPECT_EQ(t.column_names(), (std::vector<std::string>{"id", "px", "note"}));
    EXPECT_EQ(t.num_rows(), 0);
  }
  {
    SCOPED_TRACE("no file: a table without columns");
    wh().set_export_mode(Mode::kNoFile);
    Table t = s.query_large_data("SELECT * FROM bars");
    EXPECT_EQ(t.num_columns(), 0u);
  }
  {
    SCOPED_TRACE("files not ending in .parquet are ignored");
    wh().set_export_mode(Mode::kStrayFile);
    Table t = s.query_large_data("SELECT * FROM bars");
    EXPECT_EQ(t.num_rows(), 4);
  }
}

TEST_F(SrExportTest, FailedLoginHoldsNoClientAndTheNextExportTriesAgain) {
  StarRocks& s = sr(true);
  const std::string good = s.sftp_setting->password;
  s.sftp_setting->password = "not-the-password";
  EXPECT_ANY_THROW(s.query_large_data("SELECT * FROM bars"));
  EXPECT_EQ(s.sftp_client, nullptr);
  EXPECT_TRUE(wh().statements_starting("INSERT INTO FILES(").empty());
  s.sftp_setting->password = good;
  EXPECT_EQ(s.query_large_data("SELECT * FROM bars").num_rows(), 4);
  EXPECT_NE(s.sftp_client, nullptr);
}

TEST_F(SrExportTest, CloseDropsTheSessionAndKeepsTheStoreUsable) {
  StarRocks& s = sr(true);
  s.query_large_data("SELECT * FROM bars");
  ASSERT_NE(s.sftp_client, nullptr);
  s.close();
  EXPECT_EQ(s.sftp_client, nullptr);
  s.close();  // harmless
  EXPECT_EQ(s.query_large_data("SELECT * FROM bars").num_rows(), 4);
  EXPECT_NE(s.sftp_client, nullptr);
}

// The warehouse's connections with a hook that runs before each export statement, as the
// warehouse writing its files, to do what a test wants meanwhile.
class HookedConnection : public sql::Connection {
 public:
  HookedConnection(std::unique_ptr<sql::Connection> inner, std::function<void()>& on_export)
      : inner_(std::move(inner)), on_export_(on_export) {}
  const sql::Dialect& dialect() const noexcept override { return inner_->dialect(); }
  sql::ExecResult execute(const sql::Statement& stmt, sql::ResultSink* sink) override {
    if (stmt.sql.starts_with("INSERT INTO FILES(") && on_export_) on_export_();
    return inner_->execute(stmt, sink);
  }
  void begin() override { inner_->begin(); }
  void commit() override { inner_->commit(); }
  void rollback() override { inner_->rollback(); }
  bool in_transaction() const override { return inner_->in_transaction(); }
  bool ping() override { return inner_->ping(); }
  bool broken() const override { return inner_->broken(); }
  sql::TableInfo reflect(std::string_view table, std::string_view schema) override {
    return inner_->reflect(table, schema);
  }

 private:
  std::unique_ptr<sql::Connection> inner_;
  std::function<void()>& on_export_;
};

// Exports whose SFTP connection runs through a relay that the test can cut, as a server restart
// or a dropped link would.
class SrLostSessionTest : public SrExportTest {
 protected:
  void SetUp() override {
    SrExportTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    relay_ = std::make_unique<TcpRelay>(std::stoi(*env("VESMER_SFTP_PORT")));
    std::ifstream in(*env("VESMER_SFTP_KNOWN_HOSTS"));
    std::string line;
    std::getline(in, line);
    known_hosts_ = std::filesystem::temp_directory_path() / (db_name_ + "_known_hosts");
    std::ofstream(known_hosts_) << "[127.0.0.1]:" << relay_->port() << line.substr(line.find(' '))
                                << "\n";
    StarRocksSetting st = setting(true);
    st.sftp->port = relay_->port();
    StarRocksOptions o = options();
    o.sftp.known_hosts = known_hosts_;
    o.connect = [this, inner = wh().connector()](const sql::Url& url) {
      return std::make_unique<HookedConnection>(inner(url), on_export_);
    };
    sr_ = std::make_unique<StarRocks>(st, o);
  }
  void TearDown() override {
    sr_.reset();
    relay_.reset();
    std::filesystem::remove(known_hosts_);
    SrExportTest::TearDown();
  }

  std::size_t exports() { return wh().statements_starting("INSERT INTO FILES(").size(); }
  int lost_warnings(LogCapture& capture) {
    int n = 0;
    for (const auto& r : capture.records()) {
      n += r.message.starts_with("SFTP session lost (") &&
           r.message.ends_with("), connecting again");
    }
    return n;
  }

  std::unique_ptr<TcpRelay> relay_;
  std::string known_hosts_;
  std::function<void()> on_export_;
};

// A live session serves every export; one found dead when the export starts is replaced by a new
// login and the export goes on.
TEST_F(SrLostSessionTest, ASessionLostBetweenExportsIsReplaced) {
  StarRocks& s = *sr_;
  EXPECT_EQ(s.query_large_data("SELECT * FROM bars").num_rows(), 4);
  EXPECT_EQ(s.query_large_data("SELECT * FROM bars WHERE id = 1").num_rows(), 1);
  EXPECT_EQ(relay_->connections(), 1);
  relay_->cut();
  LogCapture capture;
  EXPECT_EQ(s.query_large_data("SELECT * FROM bars").num_rows(), 4);
  EXPECT_EQ(relay_->connections(), 2);
  EXPECT_EQ(exports(), 3u);
  EXPECT_EQ(lost_warnings(capture), 1);
  EXPECT_EQ(s.query_large_data("SELECT * FROM bars").num_rows(), 4);
  EXPECT_EQ(relay_->connections(), 2);
}

// The session dies while the warehouse writes: the download runs once more on a new session;
// the statement is not run again.
TEST_F(SrLostSessionTest, ASessionLostDuringTheStatementRetriesTheDownload) {
  StarRocks& s = *sr_;
  on_export_ = [this] { relay_->cut(); };
  EXPECT_EQ(s.query_large_data("SELECT * FROM bars").num_rows(), 4);
  EXPECT_EQ(relay_->connections(), 2);
  EXPECT_EQ(exports(), 1u);
}

// One new session per export: a second loss in the same export is thrown, and the export after
// it logs in anew. A new login that fails is thrown as the login's error.
TEST_F(SrLostSessionTest, ASecondLossOrAFailedLoginIsThrown) {
  StarRocks& s = *sr_;
  s.query_large_data("SELECT id FROM bars");
  relay_->cut();
  on_export_ = [this] { relay_->cut(); };
  EXPECT_THROW(s.query_large_data("SELECT * FROM bars"), utils::sftp::TransportError);
  EXPECT_EQ(s.sftp_client, nullptr);
  EXPECT_EQ(relay_->connections(), 2);
  EXPECT_EQ(exports(), 2u);

  on_export_ = nullptr;
  EXPECT_EQ(s.query_large_data("SELECT * FROM bars").num_rows(), 4);
  EXPECT_EQ(relay_->connections(), 3);

  relay_->cut();
  relay_->refuse(true);
  try {
    s.query_large_data("SELECT * FROM bars");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("127.0.0.1"));  // the login's own error
  }
  EXPECT_EQ(s.sftp_client, nullptr);
  EXPECT_EQ(exports(), 3u);
  relay_->refuse(false);
  EXPECT_EQ(s.query_large_data("SELECT * FROM bars").num_rows(), 4);
}

TEST(SrCsvHeaders, FirstLineSplitAtCommas) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("sr_csv_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* content;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"a,b,c\n1,2,3\n", {"a", "b", "c"}},
      {"  a , b,c  \r\n1,2,3\n", {"a ", " b", "c"}},    // only the whole line is stripped
      {"\"a\",b\n", {"\"a\"", "b"}},                    // quotes stay
      {"", {""}},                                       // empty file: one empty name
      {"\xEF\xBB\xBFid,v\n", {"\xEF\xBB\xBFid", "v"}},  // a byte-order mark stays
  };
  StarRocks s(StarRocksSetting("127.0.0.1", 1, 1, "u", "p"));
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const auto path = (dir / ("f" + std::to_string(i++) + ".csv")).string();
    std::ofstream(path, std::ios::binary) << c.content;
    EXPECT_EQ(s._get_csv_headers(path), c.names);
  }
  // Not UTF-8: a stray byte, an overlong form, a surrogate, a value past U+10FFFF, a cut-off
  // sequence.
  const auto bad = (dir / "bad.csv").string();
  for (const char* line : {"a,\xFF\xFE\n", "a,\xE0\x80\x80\n", "a,\xED\xA0\x80\n",
                           "a,\xF4\x90\x80\x80\n", "a,\xE2\x82\n"}) {
    SCOPED_TRACE(line);
    std::ofstream(bad, std::ios::binary | std::ios::trunc) << line;
    try {
      s._get_csv_headers(bad);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "'utf-8' codec can't decode the first line of " + bad);
    }
  }
  EXPECT_THROW(s._get_csv_headers((dir / "missing.csv").string()), FileNotFoundError);
  std::filesystem::remove_all(dir);
}

// A file being read for a load is close-on-exec: a program another thread starts meanwhile does
// not inherit it. A FIFO holds the read open until the test has looked at its descriptor.
TEST(SrReadFile, TheFileIsCloseOnExecWhileItIsRead) {
  const auto fifo = ::testing::TempDir() + "vesmer_sr_read_" + std::to_string(::getpid());
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const bool first_line : {true, false}) {
    SCOPED_TRACE(first_line ? "first line" : "whole file");
    auto read =
        std::async(std::launch::async, [&] { return sr_internal::read_file(fifo, first_line); });
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader
    ASSERT_GE(writer, 0);
    // The reader's open may return a moment after the writer's: its descriptor is looked for
    // until it shows.
    std::set<int> readers;
    for (int tries = 0; readers.size() < 2 && tries < 1000; ++tries) {
      if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      readers = ::vesmer::testing::descriptors_on(fifo);
    }
    readers.erase(writer);
    EXPECT_EQ(readers.size(), 1u);
    for (const int fd : readers) {
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    }
    ASSERT_EQ(::write(writer, "a,b\n1,2\n", 8), 8);
    ::close(writer);
    EXPECT_EQ(read.get(), first_line ? "a,b" : "a,b\n1,2\n");
  }
  ::unlink(fifo.c_str());
}

TEST(SrTimeArg, PlusOneDayKeepsTheKindTheClockTimeAndTheZone) {
  const TimeArg day = plus_one_day(make_date(2024, 2, 28));
  EXPECT_TRUE(day.is_date());
  EXPECT_EQ(day.day(), make_date(2024, 2, 29));
  const TimeArg wall = plus_one_day(make_local(2024, 12, 31, 9, 30, 0, 5));
  EXPECT_FALSE(wall.is_date());
  EXPECT_EQ(wall.local(), make_local(2025, 1, 1, 9, 30, 0, 5));
  EXPECT_EQ(wall.zone(), "");

  const auto at = [](const char* zone, LocalTime t) {
    return DateTime(date::locate_zone(zone)->to_sys(t, date::choose::earliest), zone);
  };
  struct Case {
    const char* zone;
    LocalTime start;
    LocalTime next;  // the wall-clock time of the result
  };
  const Case cases[] = {
      {"Asia/Shanghai", make_local(2024, 1, 2, 9, 30), make_local(2024, 1, 3, 9, 30)},
      // 02:30 does not exist on 2024-03-10 in New York: the first instant after the gap.
      {"America/New_York", make_local(2024, 3, 9, 2, 30), make_local(2024, 3, 10, 3, 0)},
      // 01:30 happens twice on 2024-11-03: the earlier one (still daylight time).
      {"America/New_York", make_local(2024, 11, 2, 1, 30), make_local(2024, 11, 3, 1, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    const TimeArg next = plus_one_day(at(c.zone, c.start));
    EXPECT_FALSE(next.is_date());
    EXPECT_EQ(next.zone(), c.zone);
    EXPECT_EQ(next.local(), c.next);
  }
  // The earlier of the two 01:30s is 05:30 UTC.
  EXPECT_EQ(
      sr_internal::plain(plus_one_day(at("America/New_York", make_local(2024, 11, 2, 1, 30)))),
      "2024-11-03 01:30:00-04:00");
}

}  // namespace
}  // namespace vesmer::testing
