/*
 * Tests the alert monitors against a local HttpRecorder that answers at the token and message
 * paths. A Feishu monitor sends its app id and secret to the token path, then posts one text
 * message with the bearer token to the user or chat chosen by to(), mentioning those added by
 * at(). The tests cover the prefix and log record of each level, how targets and mentions are
 * resolved and when they are cleared, refused replies, transport failures that keep the alert
 * pending, and error texts and log lines that leave out the credentials. A bare Monitor logs, then
 * throws NotImplementedError.
 */
#include "vesmer/utils/monitor.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/http_recorder.hpp"
#include "utils/logger_test_capture.hpp"
#include "vesmer/errors.hpp"

namespace vesmer::utils::monitor {
namespace {

using nlohmann::json;
using testing::HttpRecorder;

// The two paths the recorder answers at; the tests pick out its requests by them.
constexpr const char* kTokenPath = "/open-apis/auth/v3/tenant_access_token/internal";
constexpr const char* kMessagePath = "/open-apis/im/v1/messages";
// The credentials and the token are fixed, so the tests can search error texts and log records for
// them.
constexpr const char* kAppId = "cli_0123456789abcdef";
constexpr const char* kSecret = "Zq8RkPw3LmNx7VtYb2HcJd5FgS9aUe4K";
constexpr const char* kToken = "t-g1044ab5JKHT3VVHSECRETTOKEN";
// User names map to open ids and are sent with receive_id_type "open_id"; chat names map to chat
// ids and are sent with "chat_id".
const std::string kAlice = "ou_0123456789abcdef0123456789abcdef";
const std::string kBob = "ou_fedcba9876543210fedcba9876543210";
const std::string kOps = "oc_00112233445566778899aabbccddeeff";

class FeishuTest : public ::testing::Test {
 protected:
  // Each test starts with a token reply of code 0 and an accepting message path; tests that need
  // other replies register the path again, and accept_messages puts the accepting reply back.
  void SetUp() override {
    server_.on("POST", kTokenPath,
               HttpRecorder::Reply::json(json{
                   {"code", 0}, {"msg", "ok"}, {"tenant_access_token", kToken}, {"expire", 7200}}
                                             .dump()));
    accept_messages();
  }

  void accept_messages() {
    server_.on("POST", kMessagePath,
               HttpRecorder::Reply::json(R"({"code":0,"msg":"success","data":{}})"));
  }

  FeishuConfig config() const {
    return {kAppId,
            kSecret,
            {{"alice", kAlice}, {"bob", kBob}, {"all", "all"}},
            {{"ops", kOps}, {"运维群", "oc_ffeeddccbbaa99887766554433221100"}}};
  }

  // The client log is collected into client_log_, so refused sends can be checked apart from the
  // process logger.
  Feishu feishu() {
    return Feishu(config(),
                  {.base_url = server_.base_url(),
                   .client_log = [this](std::string_view l) { client_log_.emplace_back(l); }});
  }

  std::vector<HttpRecorder::Request> messages() const { return server_.requests_to(kMessagePath); }

  // The text of the one message sent so far.
  std::string sent_text() const {
    const auto sent = messages();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return {};
    // The content field is itself a JSON string inside the body, so it is parsed twice to reach
    // the text.
    return json::parse(json::parse(sent[0].body).at("content").get<std::string>())
        .at("text")
        .get<std::string>();
  }

  HttpRecorder server_;
  std::vector<std::string> client_log_;
};

TEST_F(FeishuTest, ChatAlertPostsOneTextMessageWithATenantToken) {
  auto monitor = feishu();
  monitor.to("ops").error("disk full");

  const auto tokens = server_.requests_to(kTokenPath);
  ASSERT_EQ(tokens.size(), 1u);
  // The token request carries only the app id and the secret.
  EXPECT_EQ(json::parse(tokens[0].body), (json{{"app_id", kAppId}, {"app_secret", kSecret}}));

  const auto sent = messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param("receive_id_type"), "chat_id");
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
  const auto body = json::parse(sent[0].body);
  EXPECT_EQ(body.at("receive_id"), kOps);
  EXPECT_EQ(body.at("msg_type"), "text");
  EXPECT_EQ(json::parse(body.at("content").get<std::string>()),
            (json{{"text", "ERROR: disk full"}}));
  // A completed alert clears both the target and the mentions, and a code-0 reply writes nothing
  // to the client log.
  EXPECT_TRUE(monitor._to.empty());
  EXPECT_TRUE(monitor._at.empty());
  EXPECT_TRUE(client_log_.empty());
}

TEST_F(FeishuTest, EachLevelHasItsPrefixAndLogLevel) {
  struct Case {
    // A member pointer lets one loop drive each level; the source location passed in is where the
    // record's file name comes from.
    void (Monitor::*alert)(std::string_view, std::source_location);
    std::string prefix;
    logger::Level level;
  };
  const Case cases[] = {{&Monitor::info, "INFO: ", logger::Level::kInfo},
                        {&Monitor::error, "ERROR: ", logger::Level::kError},
                        {&Monitor::warning, "WARN: ", logger::Level::kWarning},
                        {&Monitor::debug, "DEBUG: ", logger::Level::kDebug}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    // Each case gets a recorder of its own, so the single-request check counts only this case's
    // traffic; its replies are minimal code-0 answers.
    HttpRecorder fresh;
    fresh.on("POST", kTokenPath,
             HttpRecorder::Reply::json(R"({"code":0,"tenant_access_token":"t"})"));
    fresh.on("POST", kMessagePath, HttpRecorder::Reply::json(R"({"code":0})"));
    Feishu monitor(config(), {.base_url = fresh.base_url()});
    logger::testing::LogCapture capture;
    monitor.to("alice");
    (monitor.*c.alert)("中文 {} text", std::source_location::current());

    const auto sent = fresh.requests_to(kMessagePath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("receive_id_type"), "open_id");
    const auto body = json::parse(sent[0].body);
    EXPECT_EQ(body.at("receive_id"), kAlice);
    EXPECT_EQ(json::parse(body.at("content").get<std::string>()).at("text"),
              c.prefix + "中文 {} text");
    // Checked only when the minimum level lets this level through; the record holds the message
    // without its prefix, with "{}" left as written, and the name of this file.
    if (logger::detail::enabled(c.level)) {
      const auto records = capture.records();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, c.level);
      EXPECT_EQ(records[0].message, "中文 {} text");
      EXPECT_NE(records[0].file.find("monitor_test.cpp"), std::string::npos);
    }
  }
}

TEST_F(FeishuTest, MentionsKeepKnownPeopleInOrder) {
  struct Case {
    std::vector<std::string> at;
    std::string text;
  };
  const std::string a = "<at user_id=\"" + kAlice + "\"></at>";
  const std::string b = "<at user_id=\"" + kBob + "\"></at>";
  // Mention tags follow the message, each after a single space, in the order at() was called. A
  // name not in the users table is dropped, and an open id that is one of the table's values is
  // kept as it is, so {kBob, "bob", "alice"} gives bob's tag twice, then alice's.
  const Case cases[] = {
      {{}, "ERROR: m"},
      {{"alice", "alice"}, "ERROR: m " + a + " " + a},  // repeats kept
      {{"nobody", "ou_unknown"}, "ERROR: m"},           // unknown: dropped, no trailing blank
      {{kBob, "bob", "alice"}, "ERROR: m " + b + " " + b + " " + a},  // an open id of the table
      {{"all"}, "ERROR: m <at user_id=\"all\"></at>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    HttpRecorder fresh;
    fresh.on("POST", kTokenPath,
             HttpRecorder::Reply::json(R"({"code":0,"tenant_access_token":"t"})"));
    fresh.on("POST", kMessagePath, HttpRecorder::Reply::json(R"({"code":0})"));
    Feishu monitor(config(), {.base_url = fresh.base_url()});
    monitor.to("ops");
    for (const auto& who : c.at) monitor.at(who);
    monitor.error("m");
    const auto sent = fresh.requests_to(kMessagePath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(json::parse(sent[0].body).at("content").get<std::string>()).at("text"),
              c.text);
  }
}

TEST_F(FeishuTest, SecondTargetWinsAndEmptyMessageKeepsPrefix) {
  auto monitor = feishu();
  // The later to() replaces the earlier one, so the chat id type wins; an empty message still
  // carries its "ERROR: " prefix.
  monitor.to("alice").to("运维群").error("");
  const auto sent = messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param("receive_id_type"), "chat_id");
  EXPECT_EQ(sent_text(), "ERROR: ");
}

TEST_F(FeishuTest, NoTargetFailsBeforeLoggingOrSending) {
  // The exact text that is thrown whether the target is empty or was never set.
  const std::string kNoTarget = "Not set target chat_id, using 'def to(who)' first";
  auto monitor = feishu();
  logger::testing::LogCapture capture;
  for (const char* target : {"", "unset"}) {
    SCOPED_TRACE(target);
    if (std::string(target) == "") monitor.to("");
    try {
      monitor.error("m");
      FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), kNoTarget);
    }
  }
  // After a completed alert the target is gone again.
  monitor.to("ops").info("one");
  EXPECT_THROW(monitor.info("two"), std::invalid_argument);
  EXPECT_EQ(messages().size(), 1u);
  // The check on the target comes before logging, so "m" never reaches the logger.
  for (const auto& r : capture.records()) EXPECT_NE(r.message, "m");
}

TEST_F(FeishuTest, UnknownTargetIsLoggedThenRefusedAgainAndAgain) {
  auto monitor = feishu();
  logger::testing::LogCapture capture;
  // An unknown target is logged and then refused. The target and the mentions stay, so each retry
  // fails the same way, writing one record per try and sending no request at all, not even for a
  // token.
  monitor.to("nobody").at("alice");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      monitor.error("lost");
      FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid user: nobody");
    }
    EXPECT_EQ(monitor._to, "nobody");
    EXPECT_EQ(monitor._at, std::vector<std::string>{"alice"});
  }
  EXPECT_EQ(capture.records().size(), 2u);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(FeishuTest, RefusedMessageGoesToTheClientLogAndCompletes) {
  // An HTTP 200 reply with a non-zero code: the refusal goes to the client log with the code, the
  // msg and the X-Tt-Logid header. The alert counts as done and its state is cleared without a
  // resend.
  server_.on("POST", kMessagePath,
             HttpRecorder::Reply{200,
                                 R"({"code":230001,"msg":"no permission"})",
                                 "application/json",
                                 {{"X-Tt-Logid", "202505060930ABCDEF"}},
                                 false});
  auto monitor = feishu();
  monitor.to("ops").at("bob").warning("w");
  ASSERT_EQ(client_log_.size(), 1u);
  EXPECT_EQ(client_log_[0],
            "send_msg failed, code: 230001, msg: no permission, log_id: 202505060930ABCDEF");
  EXPECT_TRUE(monitor._to.empty());
  EXPECT_TRUE(monitor._at.empty());
  EXPECT_EQ(messages().size(), 1u);  // not sent again
}

TEST_F(FeishuTest, TransportFailuresReachTheCallerAndKeepTheAlertPending) {
  struct Case {
    const char* name;
    HttpRecorder::Reply reply;
  };
  // A 500 status and a dropped connection both throw runtime_error naming the create-message
  // request, and the alert stays pending.
  const Case cases[] = {{"HTTP 500", HttpRecorder::Reply::server_error()},
                        {"dropped", HttpRecorder::Reply::dropped()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("POST", kMessagePath, c.reply);
    auto monitor = feishu();
    monitor.to("ops").at("alice");
    try {
      monitor.error("first");
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("Feishu create message request failed"), std::string::npos) << what;
      EXPECT_EQ(what.find(kSecret), std::string::npos);
      EXPECT_EQ(what.find(kToken), std::string::npos);
    }
    EXPECT_EQ(monitor._to, "ops");

    // The next alert without `to` goes to the same chat with the earlier mentions first.
    accept_messages();
    // server_ also holds the requests of the earlier case and attempts, so the count is taken
    // relative to what is already there.
    const auto before = messages().size();
    monitor.at("bob").error("second");
    const auto sent = messages();
    ASSERT_EQ(sent.size(), before + 1);
    const auto content =
        json::parse(json::parse(sent.back().body).at("content").get<std::string>());
    EXPECT_EQ(content.at("text"), "ERROR: second <at user_id=\"" + kAlice +
                                      "\"></at> <at user_id=\"" + kBob + "\"></at>");
  }
}

TEST_F(FeishuTest, RefusedTokenFailsWithoutShowingCredentials) {
  // A token reply with a non-zero code throws with the service's code and msg, before any message
  // is posted.
  server_.on("POST", kTokenPath,
             HttpRecorder::Reply::json(R"({"code":10014,"msg":"app secret invalid"})"));
  auto monitor = feishu();
  logger::testing::LogCapture capture;
  try {
    monitor.to("ops").error("m");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_EQ(what,
              "Feishu tenant access token request failed, code: 10014, msg: app secret invalid");
  }
  EXPECT_TRUE(messages().empty());
  for (const auto& r : capture.records()) EXPECT_EQ(r.message.find(kSecret), std::string::npos);
}

TEST_F(FeishuTest, DefaultConfigServesMonitorsBuiltWithoutOne) {
  // Sets the class-wide default that Feishu's default constructor uses; it is overwritten with an
  // empty config at the end so that later tests start without it.
  Feishu::set_default_config(config(), {.base_url = server_.base_url()});
  Feishu monitor;
  EXPECT_EQ(monitor.app_id, kAppId);
  EXPECT_EQ(monitor.users.at("alice"), kAlice);
  monitor.to("alice").info("hi");
  EXPECT_EQ(sent_text(), "INFO: hi");

  // Each monitor holds its own tables.
  Feishu other;
  other.users.erase("alice");
  EXPECT_EQ(Feishu().users.count("alice"), 1u);
  Feishu::set_default_config({});
}

TEST(MonitorTest, BareMonitorLogsThenCannotSend) {
  Monitor monitor;
  logger::testing::LogCapture capture;
  monitor.to("ops").at("alice");
  // With no sender, the base Monitor writes the message to the log and then throws
  // NotImplementedError, leaving the target and the mentions pending.
  EXPECT_THROW(monitor.error("m"), NotImplementedError);
  EXPECT_EQ(monitor._to, "ops");
  EXPECT_EQ(monitor._at, std::vector<std::string>{"alice"});
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "m");
}

}  // namespace
}  // namespace vesmer::utils::monitor
