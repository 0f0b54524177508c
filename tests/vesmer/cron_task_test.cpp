/*
 * Tests the CronTask record and Vesmer::post_task, which posts a task as JSON to /update_task/ on
 * the configured cron server. The record tests check the generated id, the fixed key order of
 * to_json and the field checks of from_fields. The posting tests run a loopback httplib server
 * whose status, reply, delay and Location are scripted per test, and they read ERROR records
 * through a log capture. Failed posts return an empty object and log one line. A bad address
 * section, a reply that is not JSON, or an unknown monitor recipient throws to the caller. The
 * last test routes failure reports through a Logger's monitor to a recorded chat endpoint.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <regex>
#include <thread>

#include "support/http_recorder.hpp"
#include "utils/logger_test_capture.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/utils/logger.hpp"
#include "vesmer/vesmer.hpp"

namespace vesmer {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- the record

TEST(CronTask, DefaultIdIsTimeBasedAnd29CharactersLong) {
  // No id is passed, so one is made from the clock.
  const CronTask task("sync", "daily bars", "running", {{"date", "2024-09-30"}});
  EXPECT_EQ(task.task_id.size(), 29u);
  // Date, T, time, six digits, then a four-digit field of 0xxx or 1000; with the next check this
  // bounds the field to 0001..1000.
  EXPECT_TRUE(
      std::regex_match(task.task_id, std::regex(R"(\d{8}T\d{2}:\d{2}:\d{2}_\d{6}_(0\d{3}|1000))")))
      << task.task_id;
  EXPECT_NE(task.task_id.substr(25), "0000");
}

TEST(CronTask, SerialisesAllEightFieldsInOrder) {
  // The status is not restricted. task_params keeps insertion order (b before a) because it is
  // ordered_json.
  CronTask task("sync", "daily bars", "whatever", {{"b", 1}, {"a", {1, 2}}}, std::nullopt,
                "2024-09-30 09:00", std::nullopt, "id-1");
  // Unset optionals serialise as null, and the eight keys keep a fixed order.
  EXPECT_EQ(task.to_json().dump(),
            R"({"task_id":"id-1","task_type":"sync","task_name":"daily bars",)"
            R"("task_status":"whatever","task_params":{"b":1,"a":[1,2]},"result":null,)"
            R"("create_time":"2024-09-30 09:00","end_time":null})");
}

TEST(CronTask, NamedFieldsAreValidatedAndEveryBadFieldNamed) {
  // Keys outside the eight are ignored, and a missing id is generated as in the constructor.
  const CronTask ok = CronTask::from_fields({{"task_type", "t"},
                                             {"task_name", "n"},
                                             {"task_status", "success"},
                                             {"task_params", ordered_json::object()},
                                             {"result", nullptr},
                                             {"unknown", 5}});
  EXPECT_EQ(ok.task_status, "success");
  EXPECT_EQ(ok.task_id.size(), 29u);

  struct Case {
    ordered_json fields;
    std::vector<std::string> named;
  };
  // Each case holds several faults, and the one invalid_argument must name every faulty field as
  // "field:". The faults are a missing task_params, a number where a string is needed, an array
  // where an object is needed, and a number for end_time.
  const Case cases[] = {
      {{{"task_type", "t"}, {"task_name", "n"}, {"task_status", "s"}}, {"task_params"}},
      {{{"task_type", "t"}, {"task_name", "n"}, {"task_status", 3}, {"task_params", {1, 2}}},
       {"task_status", "task_params"}},
      {{{"task_name", "n"}, {"task_status", "s"}, {"task_params", json::object()}, {"end_time", 7}},
       {"task_type", "end_time"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.dump());
    // A try block instead of EXPECT_THROW lets the test read what().
    try {
      CronTask::from_fields(c.fields);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      for (const auto& field : c.named) {
        EXPECT_NE(std::string(e.what()).find(field + ":"), std::string::npos) << e.what();
      }
    }
  }
  // The constructor also refuses a task_params that is not an object.
  EXPECT_THROW(CronTask("t", "n", "s", ordered_json::array()), std::invalid_argument);
}

// ---- posting

// A cron server on 127.0.0.1 whose /update_task/ answers as scripted.
class CronServer {
 public:
  // Routes are registered before listening. bind_to_any_port picks a free loopback port,
  // listen_after_bind runs on its own thread, and the loop waits until the server runs, so no test
  // posts before it is up.
  CronServer() {
    server_.Post("/update_task/", [this](const httplib::Request& req, httplib::Response& res) {
      ++posts_;
      body_ = req.body;
      content_type_ = req.get_header_value("Content-Type");
      accept_ = req.get_header_value("Accept");
      // Holds the reply back inside the handler, for the timeout test.
      if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
      res.status = status_;
      // Location is set only when scripted; the redirect case uses it.
      if (!location_.empty()) res.set_header("Location", location_);
      res.set_content(reply_, "application/json");
    });
    // Counts posts that a followed redirect would reach.
    server_.Post("/moved/", [this](const httplib::Request&, httplib::Response& res) {
      ++moved_posts_;
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop comes first because listen_after_bind returns only once the server is stopped, so join
  // would otherwise wait forever.
  ~CronServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  int status_ = 200;
  std::string reply_ = R"({"code":0,"msg":"ok"})";
  std::string location_;
  std::chrono::milliseconds delay_{0};
  // Atomic because the handler thread increments these while the test thread reads them.
  std::atomic<int> posts_{0};
  std::atomic<int> moved_posts_{0};
  std::string body_, content_type_, accept_;
};

class PostTask : public ::testing::Test {
 protected:
  // A fresh Setting whose cron_server points at this fixture's server.
  std::shared_ptr<Setting> setting() {
    auto s = std::make_shared<Setting>();
    s->cron_server = std::make_shared<CronServerSetting>("127.0.0.1", server_.port());
    return s;
  }
  CronTask task() const {
    return CronTask("sync", "bars", "success", {{"day", "2024-09-30"}}, "done", std::nullopt,
                    std::nullopt, "task-1");
  }
  // The ERROR records written so far.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& r : capture_.records()) {
      if (r.level == utils::logger::Level::kError) out.push_back(r.message);
    }
    return out;
  }

  // Declared before the capture, so the server starts first and is destroyed last.
  CronServer server_;
  utils::logger::testing::LogCapture capture_;
};

TEST_F(PostTask, SuccessReturnsTheServersReply) {
  Vesmer v(setting());
  // The reply body is parsed and returned, the request body equals to_json().dump(), and both
  // headers name JSON.
  EXPECT_EQ(v.post_task(task()), json::parse(R"({"code":0,"msg":"ok"})"));
  EXPECT_EQ(server_.body_, task().to_json().dump());
  EXPECT_EQ(server_.content_type_, "application/json");
  EXPECT_EQ(server_.accept_, "application/json");
  EXPECT_TRUE(errors().empty());
}

TEST_F(PostTask, FailedPostsAreLoggedAndGiveAnEmptyMap) {
  Vesmer v(setting());
  struct Case {
    const char* name;
    int status;
    std::string location;
    std::string expected;
  };
  const std::string url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/update_task/";
  // Any non-2xx status, a redirect included, is logged with method, URL and status, and the call
  // returns an empty object.
  const Case cases[] = {
      {"error status", 500, "", "post_task failed: POST " + url + ": HTTPError: status 500"},
      {"redirect", 302, "/moved/", "post_task failed: POST " + url + ": HTTPError: status 302"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.status_ = c.status;
    server_.location_ = c.location;
    const std::size_t before = errors().size();
    EXPECT_EQ(v.post_task(task()), json::object());
    const auto logged = errors();
    ASSERT_EQ(logged.size(), before + 1);
    // rfind at position 0 checks that the line starts with the expected text.
    EXPECT_EQ(logged.back().rfind(c.expected, 0), 0u) << logged.back();
  }
  EXPECT_EQ(server_.moved_posts_, 0);  // the redirect was not followed
}

// No JSON text holds these; a writer that put null in their place would post a different task.
TEST_F(PostTask, ATaskWithoutJsonFormFailsLikeAnUnreachableServer) {
  Vesmer v(setting());
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    ordered_json value;
    std::string named;
  };
  const Case cases[] = {
      {std::string("\xff\xfe"), "TypeError"},  // not UTF-8
      {std::numeric_limits<double>::quiet_NaN(), "TypeError: task_params.raw is nan"},
      {kInf, "TypeError: task_params.raw is inf"},
      {{{"xs", {1.5, -kInf}}}, "TypeError: task_params.raw.xs[1] is -inf"},
  };
  // Each value is placed under task_params.raw. The logged TypeError names the path down to the
  // array index, and nothing is posted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    CronTask bad = task();
    bad.task_params["raw"] = c.value;
    const std::size_t before = errors().size();
    EXPECT_EQ(v.post_task(bad), json::object());
    ASSERT_EQ(errors().size(), before + 1);
    EXPECT_NE(errors().back().find(c.named), std::string::npos) << errors().back();
  }
  EXPECT_EQ(server_.posts_, 0);
}

TEST_F(PostTask, UnreachableServerIsReported) {
  auto s = setting();
  // Port 1 on loopback is expected to refuse the connection, which gives a ConnectionError.
  s->cron_server->port = 1;
  Vesmer v(s);
  EXPECT_EQ(v.post_task(task()), json::object());
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("ConnectionError"), std::string::npos) << errors()[0];
}

TEST_F(PostTask, ASlowServerTimesOutAfterFiveSeconds) {
  Vesmer v(setting());
  // A 6.5 s delay against a five-second timeout; finishing under 6.4 s shows the client gave up
  // instead of waiting for the reply.
  server_.delay_ = std::chrono::milliseconds(6500);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(v.post_task(task()), json::object());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(6400));
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("Timeout"), std::string::npos) << errors()[0];
}

TEST_F(PostTask, ASuccessReplyThatIsNotJsonReachesTheCaller) {
  Vesmer v(setting());
  server_.reply_ = "<html>ok</html>";
  // A 2xx reply that is not JSON throws json::parse_error instead of being logged.
  EXPECT_THROW(v.post_task(task()), json::parse_error);
}

TEST_F(PostTask, TheSectionIsReadAtEachCall) {
  // No cron_server section yet. Vesmer keeps the shared Setting, so filling the section later
  // takes effect on the next call.
  auto s = std::make_shared<Setting>();
  Vesmer v(s);
  // The inner try checks the message and rethrows, so EXPECT_THROW still sees the type.
  EXPECT_THROW(
      {
        try {
          v.post_task(task());
        } catch (const VesmerError& e) {
          EXPECT_STREQ(e.what(), "cron_server url is not set");
          throw;
        }
      },
      VesmerError);
  EXPECT_EQ(server_.posts_, 0);
  s->cron_server = std::make_shared<CronServerSetting>("127.0.0.1", server_.port());
  EXPECT_EQ(v.post_task(task())["msg"], "ok");
}

// The section is the one outside part of the request: a host or port that would change where the
// request goes, or split the report, is refused before anything is sent or written.
TEST_F(PostTask, AnAddressThatIsNoHostAndPortIsRefused) {
  struct Case {
    std::string host;
    int port;
    std::string text;
  };
  const int port = server_.port();
  const std::string bad_host = "cron_server url is not valid: host ";
  // Refused hosts: ones with a path, CR/LF, a space, a scheme, a port, user info, empty or
  // leading-hyphen labels, an empty host, or text after an IPv6 bracket. Ports outside 1..65535
  // are refused too. CR and LF appear escaped in the text.
  const Case cases[] = {
      {"127.0.0.1/evil?", port,
       bad_host + "\"127.0.0.1/evil?\" is not a host name or an IP address"},
      {"127.0.0.1\r\nX-Injected: 1", port,
       bad_host + "\"127.0.0.1\\r\\nX-Injected: 1\" is not a host name or an IP address"},
      {"cron host", port, bad_host + "\"cron host\" is not a host name or an IP address"},
      {"http://127.0.0.1", port,
       bad_host + "\"http://127.0.0.1\" is not a host name or an IP address"},
      {"127.0.0.1:80", port, bad_host + "\"127.0.0.1:80\" is not a host name or an IP address"},
      {"user@127.0.0.1", port, bad_host + "\"user@127.0.0.1\" is not a host name or an IP address"},
      {"", port, bad_host + "\"\" is not a host name or an IP address"},
      {"a..b", port, bad_host + "\"a..b\" is not a host name or an IP address"},
      {"-a.b", port, bad_host + "\"-a.b\" is not a host name or an IP address"},
      {"[::1]/x", port, bad_host + "\"[::1]/x\" is not a host name or an IP address"},
      {"127.0.0.1", 0, "cron_server url is not valid: port 0 is not in 1..65535"},
      {"127.0.0.1", 65536, "cron_server url is not valid: port 65536 is not in 1..65535"},
      {"127.0.0.1", -80, "cron_server url is not valid: port -80 is not in 1..65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    auto s = std::make_shared<Setting>();
    s->cron_server = std::make_shared<CronServerSetting>(c.host, c.port);
    Vesmer v(s);
    try {
      v.post_task(task());
      ADD_FAILURE() << "no error";
    } catch (const VesmerError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
  // Refusals throw to the caller, so nothing is posted and no ERROR is logged.
  EXPECT_EQ(server_.posts_, 0);
  EXPECT_TRUE(errors().empty());

  // Names, IPv4 and bracketed IPv6 addresses pass; [::1] has no server here, so it is reported.
  for (const std::string host : {"localhost", "[::1]"}) {
    SCOPED_TRACE(host);
    auto s = std::make_shared<Setting>();
    s->cron_server = std::make_shared<CronServerSetting>(host, port);
    Vesmer v(s);
    EXPECT_NO_THROW(v.post_task(task()));
  }
  // Only localhost reached the server; [::1] failed to connect and was logged.
  EXPECT_EQ(server_.posts_, 1);  // localhost reached the server
  // No logged line may contain CR or LF.
  for (const auto& line : errors()) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
}

// A Logger with a monitor: the report goes to the named chat with the monitor's prefix.
TEST_F(PostTask, FailuresGoThroughTheLoggersMonitor) {
  using testing::HttpRecorder;
  // Fakes the chat service's token and message endpoints.
  HttpRecorder feishu;
  feishu.on("POST", "/open-apis/auth/v3/tenant_access_token/internal",
            HttpRecorder::Reply::json(
                R"({"code":0,"msg":"ok","tenant_access_token":"t-1","expire":7200})"));
  feishu.on("POST", "/open-apis/im/v1/messages",
            HttpRecorder::Reply::json(R"({"code":0,"msg":"success","data":{}})"));
  // Maps recipient names to chat ids: ops to oc_1 and jobs to oc_2.
  utils::monitor::Feishu::set_default_config(
      {"cli_1", "secret", {}, {{"ops", "oc_1"}, {"jobs", "oc_2"}}},
      {.base_url = feishu.base_url()});
  utils::logger::testing::RestoreOutputs restore;
  {
    utils::logger::Logger log("cron-test");
    // The default is cleared after the Logger is built, yet two messages are still expected. The
    // Logger keeps the monitor it got at construction.
    utils::monitor::Feishu::set_default_config({});
    server_.status_ = 500;
    // send_error_to picks the recipient when post_task is given none.
    Vesmer v(setting(), &log, {.make_starrocks = nullptr, .send_error_to = "jobs"});
    EXPECT_EQ(v.post_task(task(), "ops"), json::object());
    // No recipient is given, so the report goes to jobs.
    EXPECT_EQ(v.post_task(task()), json::object());
    // A recipient the monitor does not know reaches the caller.
    EXPECT_THROW(v.post_task(task(), "nobody"), std::invalid_argument);
  }
  const auto sent = feishu.requests_to("/open-apis/im/v1/messages");
  // Only two messages are sent; the unknown recipient throws and sends nothing.
  ASSERT_EQ(sent.size(), 2u);
  const json first = json::parse(sent[0].body);
  EXPECT_EQ(first["receive_id"], "oc_1");
  const std::string text = json::parse(first["content"].get<std::string>())["text"];
  // The message text is the ERROR prefix followed by the logged line.
  EXPECT_EQ(text.rfind("ERROR: post_task failed: POST http://127.0.0.1:", 0), 0u) << text;
  EXPECT_EQ(json::parse(sent[1].body)["receive_id"], "oc_2");
}

}  // namespace
}  // namespace vesmer
