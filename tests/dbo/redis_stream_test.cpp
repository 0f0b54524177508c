// RedisStream against the Redis server of the test services, and its URL parser alone.
#include "vesmer/dbo/redis_stream.hpp"

#include <gmock/gmock.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dbo/redis_stream_client.hpp"
#include "support/error_of.hpp"
#include "support/services.hpp"
#include "support/socket_fds.hpp"
#include "utils/logger_test_capture.hpp"
#include "vesmer/protos/client_msg_types.hpp"

namespace vesmer {
namespace {

using redis_internal::parse_redis_url;
using redis_internal::RedisAddress;
using redis_internal::RedisConnection;
using redis_internal::Reply;
using redis_internal::reply_text;
using ::testing::ElementsAre;
using testing::error_of;
using ::testing::HasSubstr;
using ::testing::Not;
using utils::logger::Level;
using utils::logger::testing::CapturedRecord;
using utils::logger::testing::LogCapture;

// ---- URLs (no server needed)

TEST(RedisUrlTest, ParsesEveryPart) {
  struct Case {
    const char* url;
    RedisAddress want;
  };
  const std::array<Case, 6> cases{{
      {"redis://default:pw@127.0.0.1:56379/0", {"127.0.0.1", 56379, "default", "pw", 0}},
      {"redis://h", {"h", 6379, "", "", 0}},
      {"redis://:secret@h:7000/", {"h", 7000, "", "secret", 0}},
      {"redis://us%65r:p%40ss%3Aw%2Frd@h/12", {"h", 6379, "user", "p@ss:w/rd", 12}},
      {"redis://u:a@b@h:1/3", {"h", 1, "u", "a@b", 3}},  // the userinfo ends at the last '@'
      {"redis://[::1]:6380/2", {"::1", 6380, "", "", 2}},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const RedisAddress got = parse_redis_url(c.url);
    EXPECT_EQ(got.host, c.want.host);
    EXPECT_EQ(got.port, c.want.port);
    EXPECT_EQ(got.user, c.want.user);
    EXPECT_EQ(got.password, c.want.password);
    EXPECT_EQ(got.db, c.want.db);
  }
}

TEST(RedisUrlTest, RejectsBadUrlsWithoutShowingThePassword) {
  struct Case {
    const char* url;
    const char* why;
  };
  const std::array<Case, 11> cases{{
      {"default:s3cret@h:6379/0", "expected redis://"},               // no scheme
      {"http://u:s3cret@h/0", "the scheme must be redis://"},         // another scheme
      {"rediss://u:s3cret@h/0", "TLS"},                               // TLS is not built in
      {"redis://u:s3cret@:6379/0", "missing host"},                   // no host
      {"redis://u:s3cret@h:0/0", "port '0'"},                         // port out of range
      {"redis://u:s3cret@h:65536/0", "port '65536'"},                 // port out of range
      {"redis://u:s3cret@h:x1/0", "port 'x1'"},                       // port not a number
      {"redis://u:s3cret@h:/0", "empty port"},                        // colon without port
      {"redis://u:s3cret@h/zero", "database 'zero'"},                 // database not a number
      {"redis://u:s3cret%zz@h/0", "percent escape in the password"},  // bad escape
      {"redis://u:s3cret@h/0?timeout=1", "query"},                    // options are not read
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string what = error_of<std::invalid_argument>([&] { parse_redis_url(c.url); });
    EXPECT_THAT(what, HasSubstr(c.why));
    EXPECT_THAT(what, Not(HasSubstr("s3cret")));
  }
  EXPECT_THROW(RedisStream(RedisSetting("redis://h:99999", "x")), std::invalid_argument);
}

// A password holding a separator splits where a parser would not expect it: the piece that then
// looks like a port or a database is not quoted either.
TEST(RedisUrlTest, PiecesOfAPasswordTakenForOtherPartsAreNotQuoted) {
  struct Case {
    const char* url;
    const char* message;
  };
  const std::array<Case, 2> cases{{
      {"redis://u:Xq7/S3cret@h:6379/0",
       "Invalid Redis URL: port '***' is not a number from 1 to 65535"},
      {"redis://u:Xq7:12/S3cret@h/0", "Invalid Redis URL: database '***' is not a whole number"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(error_of<std::invalid_argument>([&] { parse_redis_url(c.url); }), c.message);
  }
}

// ---- against the server

std::string identity(std::string_view data) { return std::string(data); }

class RedisStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VESMER_REQUIRE_SERVICE("VESMER_REDIS_URL");
    url_ = *testing::env("VESMER_REDIS_URL");
    raw_ = std::make_unique<RedisConnection>(parse_redis_url(url_));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    prefix_ = "vesmer-test:" + std::to_string(::getpid()) + ":" + info->name() + ":";
  }

  void TearDown() override {
    for (const std::string& key : keys_) raw({"DEL", key});
  }

  // A stream name of this test, deleted afterwards.
  std::string topic(const std::string& name) {
    keys_.push_back(prefix_ + name);
    return keys_.back();
  }

  RedisStream connector(const std::string& ident = "reader") {
    return RedisStream(RedisSetting(url_, ident));
  }

  Reply raw(std::vector<std::string_view> argv) { return raw_->command(argv); }

  std::string xadd(const std::string& stream, std::string_view field, std::string_view value) {
    const Reply r = raw({"XADD", stream, "*", field, value});
    return std::string(r->str, r->len);
  }

  long long pending(const std::string& stream, const std::string& group = "reader") {
    const Reply r = raw({"XPENDING", stream, group});
    return r->element[0]->integer;
  }

  // Every value a read gives until a live read waits in vain.
  template <class T>
  static std::vector<T> drain(RedisRead<T> read) {
    std::vector<T> values;
    for (T& v : read) values.push_back(std::move(v));
    return values;
  }

  static std::vector<std::string> messages(const std::vector<CapturedRecord>& records,
                                           Level level) {
    std::vector<std::string> out;
    for (const CapturedRecord& r : records) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }

  std::string url_;
  std::string prefix_;
  std::unique_ptr<RedisConnection> raw_;
  std::vector<std::string> keys_;
};

constexpr RedisReadOptions kShortWait{.block = 100};

TEST_F(RedisStreamTest, ConnectsAtTheFirstCommand) {
  RedisAddress address = parse_redis_url(url_);
  // Building sends nothing: a wrong password or a closed port shows at the first command.
  RedisStream wrong(RedisSetting(
      "redis://default:wrong@" + address.host + ":" + std::to_string(address.port) + "/0",
      "reader"));
  RedisStream closed(RedisSetting("redis://127.0.0.1:1/0", "reader"));
  const std::string s = topic("s");
  EXPECT_THROW(wrong.ensure_group({s}), std::runtime_error);
  EXPECT_THROW(closed.ensure_group({s}), std::runtime_error);

  // The database number of the URL is selected.
  address.db = 5;
  const std::string url5 = "redis://default:" + address.password + "@" + address.host + ":" +
                           std::to_string(address.port) + "/5";
  RedisStream in5(RedisSetting(url5, "reader"));
  in5.write(s, std::string("x"), identity);
  EXPECT_EQ(raw({"EXISTS", s})->integer, 0);
  RedisConnection raw5(address);
  const std::array<std::string_view, 2> del{"DEL", s};
  EXPECT_EQ(raw5.command(del)->integer, 1);
}

TEST_F(RedisStreamTest, EnsureGroupCreatesOnceAndKeepsThePosition) {
  const std::string a = topic("a");
  const std::string b = topic("b");
  RedisStream rs = connector();
  LogCapture capture;
  rs.ensure_group({a});
  EXPECT_EQ(raw({"XLEN", a})->integer, 0);  // created empty

  xadd(a, "data", "old");
  EXPECT_THAT(drain(rs.read({a}, kShortWait, identity)), ElementsAre("old"));
  rs.ensure_group({a, b});  // a exists: its group stays after "old"
  xadd(a, "data", "new");
  EXPECT_THAT(drain(rs.read({a}, kShortWait, identity)), ElementsAre("new"));
  EXPECT_THAT(messages(capture.records(), Level::kTrace),
              ::testing::IsSupersetOf(
                  {"Create consume group reader success", "Consume group reader already exists"}));

  // Another error stops at once: the names after it are not processed.
  const std::string plain = topic("plain");
  const std::string after = topic("after");
  raw({"SET", plain, "not a stream"});
  EXPECT_THROW(rs.ensure_group({plain, after}), std::runtime_error);
  EXPECT_EQ(raw({"EXISTS", after})->integer, 0);
}

TEST_F(RedisStreamTest, DefaultCodecCarriesFramesByteForByte) {
  const std::string s = topic("bars");
  RedisStream rs = connector();
  rs.ensure_group({s});
  pb_client::BarMatrix bar;
  bar.set_msg_type(protos::client_msg::MsgType::bar_matrix);
  bar.set_msg_sequence(42);
  bar.add_instrument_ids("600000.XSHG");
  bar.add_cols("f1");
  bar.set_data_matrix(std::string("\0\0\xf8\x7f\0\n\r\0", 8));  // NUL bytes inside the frame
  rs.write(s, bar);

  const Reply range = raw({"XRANGE", s, "-", "+"});
  const redisReply* fields = range->element[0]->element[1];
  EXPECT_EQ(std::string(fields->element[0]->str, fields->element[0]->len), "data");
  EXPECT_EQ(std::string(fields->element[1]->str, fields->element[1]->len),
            protos::client_msg::serialize(bar));

  auto values = drain(rs.read({s}, kShortWait));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*values[0], bar));

  // An encoder error comes before anything is sent.
  const auto failing = [](const pb_client::BarMatrix&) -> std::string {
    throw std::overflow_error("frame too long");
  };
  EXPECT_THROW(rs.write(s, bar, failing), std::overflow_error);
  EXPECT_EQ(raw({"XLEN", s})->integer, 1);
}

TEST_F(RedisStreamTest, AcknowledgesEachEntryAtTheNextPull) {
  const std::string s = topic("s");
  RedisStream rs = connector();
  rs.ensure_group({s});
  const std::string frame("\0a\0", 3);
  for (const char* v : {"1", "2", "3"}) rs.write(s, frame + v, identity);

  {
    LogCapture capture;
    auto read = rs.read({s, s}, {.count = 2}, identity);  // a name given twice counts once
    EXPECT_EQ(pending(s), 0);                             // building the read sent nothing
    EXPECT_EQ(read.next(), frame + "1");
    EXPECT_EQ(pending(s), 2);  // the cycle delivered two
    EXPECT_EQ(read.next(), frame + "2");
    EXPECT_EQ(pending(s), 1);  // the first is acknowledged
    EXPECT_THAT(messages(capture.records(), Level::kTrace),
                ElementsAre("reading pending msg", "reading latest msg"));
  }  // dropped: the second stays pending, the third was never delivered

  EXPECT_EQ(pending(s), 1);
  LogCapture capture;
  EXPECT_THAT(drain(rs.read({s}, kShortWait, identity)), ElementsAre(frame + "2", frame + "3"));
  EXPECT_EQ(pending(s), 0);
  const auto trace = messages(capture.records(), Level::kTrace);
  ASSERT_EQ(trace.size(), 6u) << ::testing::PrintToString(trace);
  EXPECT_EQ(trace[0], "reading pending msg");
  EXPECT_THAT(trace[1], ::testing::MatchesRegex("read pending msg cost: [0-9.e-]+s"));
  EXPECT_EQ(trace[2], "reading pending msg");
  EXPECT_EQ(trace[3], "reading latest msg");
  EXPECT_THAT(trace[4], ::testing::MatchesRegex("read latest time: [0-9.e-]+s"));
  EXPECT_EQ(trace[5], "reading latest msg");  // waits 100 ms in vain: the end
}

TEST_F(RedisStreamTest, EachIdentReceivesAnEntryOnce) {
  const std::string s = topic("s");
  RedisStream one = connector("one");
  RedisStream two = connector("two");
  one.ensure_group({s});
  two.ensure_group({s});
  one.write(s, std::string("only"), identity);
  EXPECT_THAT(drain(one.read({s}, kShortWait, identity)), ElementsAre("only"));
  EXPECT_THAT(drain(two.read({s}, kShortWait, identity)), ElementsAre("only"));
  EXPECT_TRUE(drain(one.read({s}, kShortWait, identity)).empty());
}

TEST_F(RedisStreamTest, SetPositionFromATimeAndDiscardPending) {
  const std::string s = topic("s");
  RedisStream rs = connector();
  rs.ensure_group({s});
  rs.write(s, std::string("before"), identity);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  rs.write(s, std::string("after-1"), identity);
  rs.write(s, std::string("after-2"), identity);
  // Take one and stop: "before" stays pending.
  EXPECT_EQ(rs.read({s}, {}, identity).next(), "before");
  ASSERT_EQ(pending(s), 1);

  LogCapture capture;
  const std::string posi = std::to_string(ms) + "-0";
  rs.set_position(s, posi);
  EXPECT_THAT(messages(capture.records(), Level::kInfo), ElementsAre("Set " + s + " to " + posi));
  EXPECT_EQ(pending(s), 1);  // moving the position leaves the pending list alone
  // Pending entries are acknowledged unread; the live read starts after the position.
  EXPECT_THAT(drain(rs.read({s}, {.discard_pending = true, .block = 100}, identity)),
              ElementsAre("after-1", "after-2"));
  EXPECT_EQ(pending(s), 0);

  EXPECT_THROW(rs.set_position(s, "not-an-id"), std::runtime_error);
}

// An entry that cannot be decoded raises the decoder's error out of the pull and stays pending,
// so it reaches its consumer at least once more; its third delivery is logged, acknowledged and
// passed over, so it cannot stop the consumer for good.
TEST_F(RedisStreamTest, UndecodableEntryIsRaisedUntilItsThirdDelivery) {
  const std::string s = topic("s");
  RedisStream rs = connector();
  rs.ensure_group({s});
  pb_client::BarMatrix bar;
  bar.set_msg_type(protos::client_msg::MsgType::bar_matrix);
  std::string unregistered = protos::client_msg::serialize(bar);
  unregistered[4] = '\x7f';  // type word 0x7f0013eb: no such message type
  const std::string bad_id = xadd(s, "data", unregistered);
  const std::string no_data_id = xadd(s, "other", "x");
  rs.write(s, bar);

  LogCapture capture;
  // Each read: the error it raises. The third delivery of each bad entry is passed over.
  const std::vector<std::string> raised = {"not registered", "not registered", "no field \"data\"",
                                           "no field \"data\""};
  for (const std::string& error : raised) {
    SCOPED_TRACE(error);
    auto read = rs.read({s}, kShortWait);
    try {
      read.next();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(error));
    }
    EXPECT_FALSE(read.next().has_value());  // the error ended the sequence
    EXPECT_EQ(pending(s), 1);               // and left the entry pending
  }
  auto values = drain(rs.read({s}, kShortWait));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0]->GetTypeName(), "pb_client.BarMatrix");
  EXPECT_EQ(pending(s), 0);
  EXPECT_EQ(raw({"XLEN", s})->integer, 3);  // passed over, still there to inspect
  const auto errors = messages(capture.records(), Level::kError);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0], HasSubstr(bad_id));
  EXPECT_THAT(errors[0], HasSubstr(s));
  EXPECT_THAT(errors[0], HasSubstr("not registered"));
  EXPECT_THAT(errors[1], HasSubstr(no_data_id));
  EXPECT_THAT(errors[1], HasSubstr("no field \"data\""));
}

TEST_F(RedisStreamTest, DeleteEmptiesTheStreamAndKeepsItsGroups) {
  const std::string s = topic("s");
  RedisStream rs = connector();
  rs.ensure_group({s});
  rs.write(s, std::string("gone-1"), identity);
  rs.write(s, std::string("gone-2"), identity);
  EXPECT_EQ(rs.read({s}, {}, identity).next(), "gone-1");  // stays pending

  rs.delete_(s);
  EXPECT_EQ(raw({"XLEN", s})->integer, 0);
  rs.write(s, std::string("fresh"), identity);
  // The pending id of a removed entry holds nothing to deliver: acknowledged at once.
  LogCapture capture;
  EXPECT_THAT(drain(rs.read({s}, kShortWait, identity)), ElementsAre("fresh"));
  EXPECT_EQ(pending(s), 0);
  EXPECT_THAT(messages(capture.records(), Level::kError), ElementsAre());
  rs.delete_(topic("never-made"));  // nothing to empty: no error
}

TEST_F(RedisStreamTest, ReadErrorsEndTheSequence) {
  const std::string s = topic("s");
  RedisStream rs = connector();
  auto empty = rs.read({}, {}, identity);
  EXPECT_THROW(empty.next(), std::invalid_argument);
  EXPECT_EQ(empty.next(), std::nullopt);  // ended

  auto no_group = rs.read({s}, kShortWait, identity);
  EXPECT_THROW(no_group.next(), std::runtime_error);  // NOGROUP from the server
  EXPECT_EQ(no_group.next(), std::nullopt);
}

TEST_F(RedisStreamTest, ReadsSeveralStreams) {
  const std::string a = topic("a");
  const std::string b = topic("b");
  RedisStream rs = connector();
  rs.ensure_group({a, b});
  rs.write(a, std::string("a1"), identity);
  rs.write(b, std::string("b1"), identity);
  rs.write(a, std::string("a2"), identity);
  auto values = drain(rs.read({a, b}, {.count = 10, .block = 100}, identity));
  EXPECT_THAT(values, ::testing::UnorderedElementsAre("a1", "a2", "b1"));
  EXPECT_EQ(pending(a) + pending(b), 0);
}

// Values go to the socket straight from the caller's buffers: the protocol's framing must be
// right for every size, empty included, and for bytes that look like framing themselves.
TEST_F(RedisStreamTest, ValuesOfAnySizeTravelByteForByte) {
  const std::string s = topic("sizes");
  RedisStream rs = connector();
  rs.ensure_group({s});
  std::string large(9 << 20, '\0');  // larger than the socket's buffers: several partial writes
  for (std::size_t i = 0; i < large.size(); i += 4093) large[i] = "\r\n$*"[i % 5];
  const std::vector<std::string> values{std::string(), std::string("\r\n", 2),
                                        std::string("$3\r\n\0*1", 7), large};
  for (const std::string& v : values) rs.write(s, v, identity);
  const auto got = drain(rs.read({s}, {.count = 2, .block = 100}, identity));
  ASSERT_EQ(got.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_TRUE(got[i] == values[i]) << "value " << i << " differs";
  }
}

// A connection the server has dropped fails the command in flight with the connection's error
// (no SIGPIPE, however much is still to send), and the next command connects afresh.
TEST_F(RedisStreamTest, ADroppedConnectionFailsOneCommandAndReconnects) {
  const std::string s = topic("dropped");
  RedisConnection connection(parse_redis_url(url_));
  const std::array<std::string_view, 2> client_id{"CLIENT", "ID"};
  const std::string id = std::to_string(connection.command(client_id)->integer);
  raw({"CLIENT", "KILL", "ID", id});
  const std::string large(32 << 20, 'x');
  const std::array<std::string_view, 5> xadd{"XADD", s, "*", "data", large};
  try {
    connection.command(xadd);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("Redis connection to "));
  }
  const std::array<std::string_view, 1> ping{"PING"};
  EXPECT_EQ(reply_text(*connection.command(ping)), "PONG");
  EXPECT_EQ(raw({"EXISTS", s})->integer, 0);
}

// A program started with exec inherits no connection to the server: the first connection and
// one made again after the server dropped it are both close-on-exec.
TEST_F(RedisStreamTest, ConnectionsAreCloseOnExec) {
  const RedisAddress address = parse_redis_url(url_);
  RedisConnection connection(address);
  const std::array<std::string_view, 2> client_id{"CLIENT", "ID"};
  for (const char* round : {"first connection", "connection made again"}) {
    SCOPED_TRACE(round);
    const std::string id = std::to_string(connection.command(client_id)->integer);
    const std::vector<int> fds = testing::sockets_connected_to(address.port);
    ASSERT_FALSE(fds.empty());
    for (const int fd : fds) EXPECT_TRUE(testing::close_on_exec(fd)) << "descriptor " << fd;
    raw({"CLIENT", "KILL", "ID", id});
    EXPECT_THROW(connection.command(client_id), std::runtime_error);
  }
}

// The socket is close-on-exec from its first moment: a program another thread starts while a
// connection is still being made inherits nothing.
TEST(RedisConnectionTest, ASocketIsCloseOnExecWhileItConnects) {
  EXPECT_EQ(testing::close_on_exec_while_connecting([](int port) {
              RedisAddress address;
              address.host = "127.0.0.1";
              address.port = port;
              RedisConnection connection(address);
              const std::array<std::string_view, 1> ping{"PING"};
              connection.command(ping);
            }),
            "");
}

// A name with an IPv6 and an IPv4 address whose IPv6 one does not answer (a firewall drops it)
// connects over IPv4 at once, as hiredis always took IPv4 first. The name lives in a hosts file
// that a child mounts over /etc/hosts in a mount namespace of its own; ::1 answers no SYN.
TEST_F(RedisStreamTest, ANameWhoseIPv6AddressIsSilentConnectsOverIPv4) {
  RedisAddress address = parse_redis_url(url_);
  ASSERT_EQ(address.host, "127.0.0.1");
  testing::SilentListener silent(AF_INET6, address.port);
  ASSERT_EQ(silent.error(), "");
  const std::filesystem::path hosts =
      std::filesystem::temp_directory_path() / ("vesmer-hosts-" + std::to_string(::getpid()));
  std::ofstream(hosts) << "::1 dual.vesmer.test\n127.0.0.1 dual.vesmer.test\n";
  constexpr int kNoNamespace = 77;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(kNoNamespace);
    }
    try {
      address.host = "dual.vesmer.test";
      redis_internal::RedisConnection connection(address);
      const std::array<std::string_view, 1> ping{"PING"};
      connection.command(ping);
      ::_exit(0);
    } catch (...) {
      ::_exit(1);
    }
  }
  ASSERT_GT(child, 0);
  // Long before the minutes the system takes to give up on ::1, long past a connect's time.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      std::filesystem::remove(hosts);
      FAIL() << "the connect was still waiting on the silent IPv6 address after 30 s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::filesystem::remove(hosts);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) {
    GTEST_SKIP() << "no mount namespace for a hosts file of the test's own (needs root)";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the connect failed";
}

}  // namespace
}  // namespace vesmer
