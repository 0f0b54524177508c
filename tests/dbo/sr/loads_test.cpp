// Stream load over HTTP, broker loads and their polling, load status and query profiles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "dbo/sr/internal.hpp"
#include "dbo/sr/sr_fixture.hpp"
#include "support/http_recorder.hpp"
#include "utils/logger_test_capture.hpp"
#include "vesmer/errors.hpp"

namespace vesmer::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using utils::logger::testing::LogCapture;

class ManualClock : public Clock {
 public:
  SysTime now() const override { return t; }
  mutable SysTime t = from_local(make_local(2024, 5, 6, 7, 8, 9));
};

class SrLoadsTest : public SrTest {
 protected:
  void SetUp() override {
    SrTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    dir_ = std::filesystem::temp_directory_path() / (db_name_ + "_csv");
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    SrTest::TearDown();
  }

  std::string file(const std::string& name, const std::string& content) {
    const auto path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // The store with its HTTP port on `server` (and other credentials), its clock `clock` and sleeps
  // that move the clock.
  StarRocks& store(HttpRecorder* server = nullptr) {
    StarRocksSetting st = setting();
    if (server != nullptr) {  // the HTTP tests reach no database
      st.username = "loader";
      st.password = "s3cret:pw";
      const std::string url = server->base_url();
      st.http_port = std::stoi(url.substr(url.rfind(':') + 1));
      st.host = "127.0.0.1";
    }
    StarRocksOptions o = options();
    o.clock = &clock_;
    o.sleep = [this](std::chrono::milliseconds d) {
      sleeps_.push_back(d);
      clock_.t += d;
    };
    sr_ = std::make_unique<StarRocks>(st, o);
    return *sr_;
  }

  std::filesystem::path dir_;
  ManualClock clock_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(SrLoadsTest, StreamLoadSendsOnePutWithTheSevenHeaders) {
  HttpRecorder server;
  server.on("PUT", "/api/research_x/bars/_stream_load",
            HttpRecorder::Reply::json(R"({"Status": "Success", "NumberLoadedRows": 2})"));
  StarRocks& s = store(&server);
  const std::string content = " a,b ,c  \n1,2,3\n4,5,6\n";
  const std::string path = file("bars.csv", content);
  LogCapture capture;
  s.stream_load("research_x", "bars", path);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.path, "/api/research_x/bars/_stream_load");
  EXPECT_EQ(r.header("columns"), "a,b ,c");
  EXPECT_EQ(r.header("skip_header"), "1");
  EXPECT_EQ(r.header("column_separator"), ",");
  EXPECT_EQ(r.header("enclose"), "\"");
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(content.size()));
  EXPECT_EQ(r.header("Authorization"), "Basic bG9hZGVyOnMzY3JldDpwdw==");  // loader:s3cret:pw
  EXPECT_EQ(r.body, content);
  bool traced = false;
  for (const auto& rec : capture.records()) {
    EXPECT_THAT(rec.message, Not(HasSubstr("s3cret")));
    EXPECT_THAT(rec.message, Not(HasSubstr("Basic ")));
    traced |= rec.message.starts_with("url:" + server.base_url() +
                                      "/api/research_x/bars/_stream_load headers: {'Expect': "
                                      "'100-continue', 'Content-Type'");
  }
  EXPECT_TRUE(traced);
}

// The length sent is that of the bytes sent: a file whose size the file system does not know (a
// /proc file reports 0) or that changes while it is read still gives a well-formed request.
TEST_F(SrLoadsTest, StreamLoadSendsTheLengthOfTheBytesRead) {
  HttpRecorder server;
  server.on("PUT", "/api/db/t/_stream_load", HttpRecorder::Reply::json(R"({"Status": "Success"})"));
  StarRocks& s = store(&server);
  // /proc/version: one line, no control characters inside it, so it can name the columns.
  const auto path = dir_ / "version.csv";
  std::filesystem::create_symlink("/proc/version", path);
  ASSERT_EQ(std::filesystem::file_size(path), 0u);
  s.stream_load("db", "t", path.string());
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_THAT(reqs[0].body, ::testing::StartsWith("Linux version"));
  EXPECT_EQ(reqs[0].header("Content-Length"), std::to_string(reqs[0].body.size()));
}

TEST_F(SrLoadsTest, StreamLoadRefusalsAndReplies) {
  HttpRecorder server;
  StarRocks& s = store(&server);
  const std::string path = file("x.csv", "a\n1\n");
  // Existence is tested first, then the ending.
  EXPECT_THROW(s.stream_load("db", "t", (dir_ / "missing.txt").string()), FileNotFoundError);
  try {
    s.stream_load("db", "t", file("x.CSV", "a\n"));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), (dir_ / "x.CSV").string() + " is not a CSV file");
  }
  EXPECT_THROW(s.stream_load("db\n", "t", path), std::invalid_argument);
  std::filesystem::create_directory(dir_ / "folder.csv");
  try {
    s.stream_load("db", "t", (dir_ / "folder.csv").string());
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read " + (dir_ / "folder.csv").string());
  }
  EXPECT_TRUE(server.requests().empty());

  const std::string route = "/api/db/t/_stream_load";
  server.on("PUT", route, HttpRecorder::Reply::json(R"({"Status": "Fail", "Message": "bad row"})"));
  try {
    s.stream_load("db", "t", path);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("bad row"));
  }
  // "Success" counts whatever the HTTP status.
  server.on("PUT", route, HttpRecorder::Reply::json(R"({"Status": "Success"})", 500));
  EXPECT_NO_THROW(s.stream_load("db", "t", path));
  server.on("PUT", route, HttpRecorder::Reply{200, "<html>busy</html>", "text/html", {}, false});
  EXPECT_ANY_THROW(s.stream_load("db", "t", path));
  server.on("PUT", route, HttpRecorder::Reply::json(R"({"Message": "no status"})"));
  EXPECT_THROW(s.stream_load("db", "t", path), std::runtime_error);
}

// The address and the `columns` header are checked before the request: a dot segment would send
// the load to another endpoint, and a first line that names no columns or would break the header
// block would load the file other than its first line says.
TEST_F(SrLoadsTest, StreamLoadRefusesWhatWouldMisdirectTheRequest) {
  HttpRecorder server;
  server.on("PUT", "/api/db/t/_stream_load", HttpRecorder::Reply::json(R"({"Status": "Success"})"));
  StarRocks& s = store(&server);
  const std::string good = file("good.csv", "a\n1\n");
  for (const auto& [database, table] : std::vector<std::pair<std::string, std::string>>{
           {".", "t"}, {"..", "t"}, {"db", "."}, {"db", ".."}}) {
    SCOPED_TRACE(database + "/" + table);
    EXPECT_THROW(s.stream_load(database, table, good), std::invalid_argument);
  }

  struct Case {
    const char* name;
    std::string first_lines;
    const char* columns;  // the header sent, or nullptr: refused with `error`
    const char* error;
  };
  const std::vector<Case> cases = {
      {"CRLF line ends", "a,b\r\n1,2\r\n", "a,b", nullptr},
      {"empty file", "", nullptr, "names no columns"},
      {"empty first line", "\n1,2\n", nullptr, "names no columns"},
      {"blank first line", " \t\r\n1,2\n", nullptr, "names no columns"},
      {"CR-only line ends", "a,b\r1,2\r", nullptr, "holds a control character"},
      {"CR inside the line", "a\rb,c\n1,2\n", nullptr, "holds a control character"},
      {"NUL inside the line", std::string("a\0b,c\n1,2\n", 10), nullptr,
       "holds a control character"},
      {"escape inside the line", "a\x1b,c\n1,2\n", nullptr, "holds a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file("lines.csv", c.first_lines);
    const auto before = server.requests().size();
    if (c.columns != nullptr) {
      s.stream_load("db", "t", path);
      ASSERT_EQ(server.requests().size(), before + 1);
      EXPECT_EQ(server.requests().back().header("columns"), c.columns);
      continue;
    }
    try {
      s.stream_load("db", "t", path);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), path + ": the first line " + c.error);
    }
    EXPECT_EQ(server.requests().size(), before);
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SrLoadsTest, BrokerLoadStatements) {
  StarRocks& s = store();
  const std::string label = s.broker_load_parquet("research", "bars", {"a", "b`c"}, "/d/it's.pq");
  EXPECT_EQ(label, "bars_" + sr_internal::ymd_compact(TimeArg(clock_.local_now())) + "070809");
  EXPECT_EQ(last().sql,
            "LOAD LABEL `research`.`" + label +
                "` (DATA INFILE('file:///d/it\\'s.pq') INTO TABLE `bars` FORMAT AS \"parquet\" "
                "(`a`,`b``c`)) WITH BROKER PROPERTIES (\"timeout\" = \"3600\");");
  EXPECT_TRUE(last().params.empty());

  EXPECT_EQ(s.broker_load_csv("research", "bars", {"a"}, "/d/x.csv", 60, "my_label"), "my_label");
  EXPECT_EQ(last().sql,
            "LOAD LABEL `research`.`my_label` (DATA INFILE('file:///d/x.csv') INTO TABLE `bars` "
            "COLUMNS TERMINATED BY \",\" FORMAT AS \"CSV\" (skip_header = 1, enclose = '\"') "
            "(`a`)) WITH BROKER PROPERTIES (\"timeout\" = \"60\");");
  // Asynchronous: no status read, no wait.
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_TRUE(wh().statements_starting("SELECT * FROM information_schema.loads").empty());

  const auto before = wh().statements().size();
  EXPECT_THROW(s.broker_load_csv("research", "bars", {"a\nb"}, "/d/x.csv"), std::invalid_argument);
  EXPECT_THROW(s.broker_load_csv("research", "bars", {"a"}, "/d/x.csv", 1, ""),
               std::invalid_argument);
  EXPECT_EQ(wh().statements().size(), before);
}

// Arguments that cannot make a sound load are refused before the LOAD statement goes out: a
// negative time-out, a time-out whose wait deadline overflows the clock, and a path that a NUL
// byte would cut short.
TEST_F(SrLoadsTest, BrokerLoadArgumentsAreCheckedBeforeAnyStatement) {
  StarRocks& s = store();
  constexpr std::int64_t kMax = 3155695200;
  struct Case {
    const char* name;
    std::string path;
    std::int64_t timeout;
    bool is_sync;
    const char* error;
  };
  const std::string nul_path("/d/x.pq\0/../y.pq", 16);
  const std::vector<Case> cases = {
      {"huge synchronous time-out", "/d/x.pq", std::numeric_limits<std::int64_t>::max(), true,
       "broker load timeout 9223372036854775807 is out of range: it must be from 0 to "
       "3155695200 seconds"},
      {"just past the century", "/d/x.pq", kMax + 1, true, "is out of range"},
      {"negative synchronous time-out", "/d/x.pq", std::numeric_limits<std::int64_t>::min(), true,
       "is out of range"},
      {"negative asynchronous time-out", "/d/x.pq", -1, false,
       "broker load timeout -1 is out of range: it must not be negative"},
      {"NUL in the path", nul_path, 3600, false, "broker load file path holds a NUL byte"},
      {"NUL in the path, synchronous", nul_path, 3600, true, "holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wh().clear();
    for (const bool csv : {false, true}) {
      try {
        if (csv) {
          s.broker_load_csv("research", "bars", {"a"}, c.path, c.timeout, "L5", c.is_sync);
        } else {
          s.broker_load_parquet("research", "bars", {"a"}, c.path, c.timeout, "L5", c.is_sync);
        }
        ADD_FAILURE() << "no error";
      } catch (const std::invalid_argument& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.error));
      }
    }
    EXPECT_TRUE(wh().statements().empty());
    EXPECT_TRUE(sleeps_.empty());
  }
  // The bounds themselves wait as usual; an asynchronous load passes its time-out on as given.
  wh().script_loads({{Row{{"LABEL", "L6"}, {"STATE", "FINISHED"}}}});
  EXPECT_EQ(s.broker_load_parquet("research", "bars", {"a"}, "/d/x.pq", kMax, "L6", true), "L6");
  wh().script_loads({{Row{{"LABEL", "L7"}, {"STATE", "FINISHED"}}}});
  EXPECT_EQ(s.broker_load_parquet("research", "bars", {"a"}, "/d/x.pq", 0, "L7", true), "L7");
  s.broker_load_parquet("research", "bars", {"a"}, "/d/x.pq", kMax + 1, "L8");
  EXPECT_THAT(last().sql, HasSubstr("(\"timeout\" = \"3155695201\");"));
}

TEST_F(SrLoadsTest, SynchronousBrokerLoadPollsUntilItEnds) {
  StarRocks& s = store();
  const Row loading{{"LABEL", "L1"},
                    {"STATE", "LOADING"},
                    {"PROGRESS", "ETL:100%; LOAD:50%"},
                    {"ERROR_MSG", nullptr}};
  Row finished = loading;
  finished.set("STATE", "FINISHED");
  wh().script_loads({{}, {loading}, {finished}});
  LogCapture capture;
  EXPECT_EQ(s.broker_load_parquet("research", "bars", {"a"}, "/d/x.pq", 3600, "L1", true), "L1");
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(5)));
  const auto reads = wh().statements_starting("SELECT * FROM information_schema.loads");
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].sql,
            "SELECT * FROM information_schema.loads WHERE LABEL = ? AND DATABASE_NAME = ? ORDER "
            "BY CREATE_TIME DESC");
  EXPECT_EQ(reads[0].params, vals({"L1", "research"}));
  bool progress = false;
  for (const auto& r : capture.records())
    progress |= r.message == "/d/x.pq, LOADING,ETL:100%; LOAD:50%";
  EXPECT_TRUE(progress);

  Row cancelled = loading;
  cancelled.set("STATE", "CANCELLED");
  cancelled.set("ERROR_MSG", "type mismatch");
  wh().script_loads({{cancelled}});
  try {
    s.broker_load_csv("research", "bars", {"a"}, "/d/x.csv", 3600, "L2", true);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "label=L2 error_msg=type mismatch");
  }
}

TEST_F(SrLoadsTest, SynchronousWaitGivesUpAfterTheLoadTimeout) {
  StarRocks& s = store();
  wh().script_loads({});  // the job never shows up
  EXPECT_THROW(s.broker_load_parquet("research", "bars", {"a"}, "/d/x.pq", 20, "L3", true),
               std::runtime_error);
  // 20 s of time-out plus the margin, 5 s per poll.
  EXPECT_EQ(sleeps_.size(), 16u);
}

TEST_F(SrLoadsTest, LoadStatusAndProfile) {
  StarRocks& s = store();
  wh().script_loads({{Row{{"LABEL", "L9"}, {"STATE", "FINISHED"}}}});
  EXPECT_EQ(s.get_loads("L9").column("STATE").to_values(), vals({"FINISHED"}));
  EXPECT_EQ(last().sql, "SELECT * FROM information_schema.loads WHERE LABEL = ?");
  EXPECT_EQ(last().params, vals({"L9"}));
  EXPECT_EQ(s.get_loads("none").num_columns(), 0u);

  exec("CREATE TABLE t (a INT)");
  wh().clear();
  const std::string profile = s.get_profile("SELECT * FROM t");
  const auto stmts = wh().statements();
  ASSERT_EQ(stmts.size(), 3u);
  EXPECT_EQ(stmts[1].sql, "SELECT last_query_id() last_query_id");
  EXPECT_EQ(stmts[2].sql, "SELECT get_query_profile(?) profile");
  // All three on the session's one connection.
  EXPECT_EQ(stmts[0].connection, stmts[2].connection);
  EXPECT_EQ(stmts[1].connection, stmts[2].connection);
  EXPECT_EQ(profile, "profile of " + std::to_string(stmts[0].connection));

  EXPECT_THROW(s.get_profile("SELECT * FROM no_such_table"), std::runtime_error);
  EXPECT_EQ(s.engine->open_count(), s.engine->idle_count());

  wh().answer_profile(false, true);
  try {
    s.get_profile("SELECT * FROM t");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Failed to get last_query_id: empty or invalid result from query: SELECT "
                 "last_query_id() last_query_id");
  }
  wh().answer_profile(true, false);
  try {
    s.get_profile("SELECT * FROM t");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("Failed to get query profile: empty or invalid result for "
                                    "last_query_id="));
  }
}

}  // namespace
}  // namespace vesmer::testing
