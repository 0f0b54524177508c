// SFTPClient against the local sshd of the test services.
#include "vesmer/utils/sftp.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/forked_children.hpp"
#include "support/services.hpp"
#include "support/socket_fds.hpp"
#include "table/parquet/duckdb_support.hpp"
#include "utils/logger_test_capture.hpp"
#include "utils/sftp_download.hpp"
#include "utils/sftp_handles.hpp"
#include "utils/tcp_relay.hpp"
#include "vesmer/errors.hpp"
#include "vesmer/table/parquet.hpp"

namespace vesmer::utils::sftp {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using vesmer::testing::env;

// A valid ed25519 key that is not the test server's.
constexpr const char* kOtherKey =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB6uc397cmd+YRNtvv27vn51tmNNacM/u3I15oJfZuaB";

std::string unique_name(const std::string& stem) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return stem + "-" + std::to_string(::getpid()) + "-" + info->name();
}

int local_mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

class SftpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VESMER_REQUIRE_SERVICE("VESMER_SFTP_HOST");
    base_ = *env("VESMER_SFTP_HOME") + "/" + unique_name("sftp");
    setting_ = std::make_shared<SftpSetting>(
        *env("VESMER_SFTP_HOST"), std::stoi(*env("VESMER_SFTP_PORT")), *env("VESMER_SFTP_USER"),
        *env("VESMER_SFTP_PASSWORD"), base_);
  }

  void TearDown() override {
    if (!setting_) return;
    SFTPClient cleaner(std::make_shared<SftpSetting>(*setting_), kDefaultDirMode, options());
    cleaner.connect();
    cleaner.rmdir_recursive(base_);
  }

  // Known hosts: the services' file only, so the machine's own files play no part.
  SFTPClientOptions options(std::string known_hosts = "") {
    SFTPClientOptions o;
    o.known_hosts = known_hosts.empty() ? *env("VESMER_SFTP_KNOWN_HOSTS") : known_hosts;
    o.global_known_hosts = "/dev/null";
    o.sleep = [this](std::chrono::milliseconds d) { pauses_.push_back(d); };
    return o;
  }

  // Writes `bytes` to `path` on the server's file system, which is this machine's: much faster
  // than libssh's synchronous writes.
  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms(0644));
  }

  std::string base_;
  std::shared_ptr<SftpSetting> setting_;
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST_F(SftpTest, ConnectCreatesHomeWithModesAndWorksThere) {
  setting_->home_path = base_ + "/a/b/";
  SFTPClient client(setting_, 0750, options());
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(&client.connect(), &client);
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(client.cwd(), base_ + "/a/b");
  EXPECT_EQ(local_mode(base_), 0775);
  EXPECT_EQ(local_mode(base_ + "/a"), 0775);
  EXPECT_EQ(local_mode(base_ + "/a/b"), 0750);

  // Connected: no new login, the same session.
  sftp_session_struct* session = client.sftp();
  client.connect();
  EXPECT_EQ(client.sftp(), session);
  EXPECT_TRUE(pauses_.empty());

  // Relative paths land under home_path.
  EXPECT_FALSE(client.ensure_dir("rel/x"));
  EXPECT_TRUE(fs::is_directory(base_ + "/a/b/rel/x"));

  client.close();
  client.close();
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(client.ssh(), nullptr);
  EXPECT_EQ(client.sftp(), nullptr);
  EXPECT_EQ(client.cwd(), "");

  // A closed client connects again with a new connection.
  client.connect();
  EXPECT_TRUE(client.connected());
}

// A relative home_path names a place below the server's starting directory; the chain of missing
// parents ends at its first component instead of recursing on an empty path.
TEST_F(SftpTest, RelativeHomeIsMadeBelowTheStartingDirectory) {
  std::string start;
  {
    SFTPClient probe(setting_, kDefaultDirMode, options());
    probe.connect();
    char* dot = sftp_canonicalize_path(probe.sftp(), ".");
    ASSERT_NE(dot, nullptr);
    start = dot;
    ssh_string_free_char(dot);
  }
  ASSERT_TRUE(base_.starts_with(start + "/")) << start;
  setting_->home_path = base_.substr(start.size() + 1) + "/rel/home";
  SFTPClient client(setting_, 0700, options());
  client.connect();
  EXPECT_EQ(client.cwd(), base_ + "/rel/home");
  EXPECT_EQ(local_mode(base_ + "/rel"), 0775);
  EXPECT_EQ(local_mode(base_ + "/rel/home"), 0700);
}

TEST_F(SftpTest, EnsureDirCreatesMissingLevelsOnce) {
  SFTPClient client(setting_, kDefaultDirMode, options());
  client.connect();
  EXPECT_TRUE(client.ensure_dir("/"));
  EXPECT_TRUE(client.ensure_dir("//"));
  EXPECT_FALSE(client.ensure_dir(base_ + "/x/y/z/", 0700));
  EXPECT_EQ(local_mode(base_ + "/x"), 0775);
  EXPECT_EQ(local_mode(base_ + "/x/y"), 0775);
  EXPECT_EQ(local_mode(base_ + "/x/y/z"), 0700);
  EXPECT_TRUE(client.ensure_dir(base_ + "/x/y/z"));

  // A file counts as existing; nothing is made in its place.
  put(base_ + "/file", "x");
  EXPECT_TRUE(client.ensure_dir(base_ + "/file/"));
  EXPECT_TRUE(fs::is_regular_file(base_ + "/file"));
}

TEST_F(SftpTest, EnsureDirThatCannotBeMadeThrows) {
  SFTPClient client(setting_, kDefaultDirMode, options());
  client.connect();
  // The test user may not write in "/" nor below a file: the chain of parents ends in an error.
  EXPECT_THROW(client.ensure_dir("/vesmer-not-allowed/x/y"), std::runtime_error);
  put(base_ + "/plain", "x");
  EXPECT_THROW(client.ensure_dir(base_ + "/plain/sub/dir"), std::runtime_error);
}

// A known-hosts file that names the test server's key for `port` on `host` (a relay's port).
std::string known_hosts_for_port(const std::string& dir, int port,
                                 const std::string& host = "127.0.0.1") {
  std::ifstream in(*env("VESMER_SFTP_KNOWN_HOSTS"));
  std::string line;
  std::getline(in, line);
  const std::string path = dir + "/known_hosts-" + std::to_string(port);
  std::ofstream(path) << "[" << host << "]:" << port << line.substr(line.find(' ')) << "\n";
  return path;
}

// The host forms of SSH settings: an IPv6 literal in brackets, and "user@host".
TEST_F(SftpTest, ConnectsToTheHostFormsOfSshSettings) {
  vesmer::testing::TcpRelay relay6(setting_->port, AF_INET6);
  const std::string local = fs::temp_directory_path() / unique_name("vesmer-sftp");
  fs::create_directories(local);
  struct Case {
    std::string host;
    int port;
    std::string known_hosts;
  };
  const Case cases[] = {
      {"[::1]", relay6.port(), known_hosts_for_port(local, relay6.port(), "::1")},
      {setting_->username + "@" + setting_->host, setting_->port, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto setting = std::make_shared<SftpSetting>(*setting_);
    setting->host = c.host;
    setting->port = c.port;
    SFTPClient client(setting, kDefaultDirMode, options(c.known_hosts));
    EXPECT_NO_THROW(client.connect());
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(pauses_.empty()) << "a login attempt failed";
    pauses_.clear();
  }
  EXPECT_EQ(relay6.connections(), 1);
  fs::remove_all(local);
}

// The login's messages name the server as the known-hosts check looks it up, whatever form the
// setting's host has: the very line a user adds, with the server's key, to get in.
TEST_F(SftpTest, LoginMessagesNameTheServerAsAKnownHostsLine) {
  vesmer::testing::TcpRelay relay6(setting_->port, AF_INET6);
  const std::string local = fs::temp_directory_path() / unique_name("vesmer-sftp");
  fs::create_directories(local);
  const std::string known_hosts = local + "/known_hosts";
  std::string key;  // " <type> <key>" of the services' known-hosts line
  std::getline(std::ifstream(*env("VESMER_SFTP_KNOWN_HOSTS")), key);
  key.erase(0, key.find(' '));
  struct Case {
    std::string host;
    int port;
    std::string server;
  };
  const Case cases[] = {
      {"u@127.0.0.1", setting_->port, "[127.0.0.1]:" + std::to_string(setting_->port)},
      {"[::1]", relay6.port(), "[::1]:" + std::to_string(relay6.port())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::ofstream(known_hosts) << "";
    auto setting = std::make_shared<SftpSetting>(*setting_);
    setting->host = c.host;
    setting->port = c.port;
    SFTPClient client(setting, kDefaultDirMode, options(known_hosts));
    const auto error = [&] {
      try {
        client.connect();
      } catch (const std::runtime_error& e) {
        return std::string(e.what());
      }
      return std::string();
    };
    EXPECT_EQ(error(), "Host key for server " + c.server + " is not known: refused");
    std::ofstream(known_hosts) << c.server << key << "\n";
    setting->password = setting_->password + "-wrong";
    EXPECT_THAT(error(), ::testing::StartsWith("Authentication failed for user " +
                                               setting->username + " at " + c.server + ": "));
    setting->password = setting_->password;
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(client.connected());
  }
  fs::remove_all(local);
}

// The TCP connect, the server's banner and the key exchange share one bound: a server that
// accepts late and then says nothing has the client give up at the bound, not a bound later.
TEST(SftpConnect, TheConnectAndTheKeyExchangeEndByOneBound) {
  vesmer::testing::SilentListener server;
  ASSERT_EQ(server.error(), "");
  // The client's first SYN is dropped; the queue has room from 2 s on, so the retransmission at
  // 3 s connects, and the server never sends its banner.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    server.accept_queued();
  });
  const internal::SshSession session(ssh_new());
  const unsigned int port = static_cast<unsigned int>(server.port());
  ssh_options_set(session.get(), SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
  vesmer::util::LentSocket socket;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(internal::connect_session(session.get(), server.port(),
                                         start + std::chrono::seconds(8), socket),
               std::runtime_error);
  const auto took = std::chrono::steady_clock::now() - start;
  late.join();
  EXPECT_GE(took, std::chrono::milliseconds(7900));
  // The banner alone given the whole bound would end near 11 s.
  EXPECT_LT(took, std::chrono::milliseconds(10000));
}

// The connection under a connected client is lost (a server restart, a dropped link): the
// operation throws TransportError with libssh's message and lets go of the dead session, so the
// next connect logs in anew. An error the server answers leaves the session alone.
TEST_F(SftpTest, ALostConnectionEndsTheSessionAndConnectLogsInAgain) {
  vesmer::testing::TcpRelay relay(setting_->port);
  auto setting = std::make_shared<SftpSetting>(*setting_);
  setting->port = relay.port();
  const std::string local = fs::temp_directory_path() / unique_name("vesmer-sftp");
  fs::create_directories(local);
  SFTPClient client(setting, kDefaultDirMode, options(known_hosts_for_port(local, relay.port())));
  client.connect();
  client.ensure_dir("d");
  struct Case {
    const char* name;
    std::function<void()> op;
  };
  const std::vector<Case> cases = {
      {"ensure_dir", [&] { client.ensure_dir("d/e"); }},
      {"read_df", [&] { client.read_df("d", "*"); }},
      {"rmdir_recursive", [&] { client.rmdir_recursive("d"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int logins = relay.connections();
    relay.cut();
    try {
      c.op();
      ADD_FAILURE() << "no error";
    } catch (const TransportError& e) {
      EXPECT_THAT(e.what(), HasSubstr("disconnected"));
    }
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(client.sftp(), nullptr);
    EXPECT_EQ(client.ssh(), nullptr);
    client.connect();
    EXPECT_EQ(relay.connections(), logins + 1);
    EXPECT_TRUE(client.ensure_dir("d"));
  }
  EXPECT_THROW(client.read_df("missing", "*"), FileNotFoundError);
  EXPECT_THROW(client.ensure_dir("/vesmer-not-allowed/x"), std::runtime_error);
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(relay.connections(), 4);
  fs::remove_all(local);
}

// A forked child that destroys its copy of a connected client closes its own descriptor and
// sends nothing, so the parent's session goes on. A program started with exec inherits no
// connection.
TEST_F(SftpTest, AForkedChildsCopyEndsWithoutEndingTheParentsSession) {
  auto client = std::make_unique<SFTPClient>(setting_, kDefaultDirMode, options());
  client->connect();
  const int fd = ssh_get_fd(client->ssh());
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "the connection is inherited across exec";
  put(base_ + "/f", "kept");

  const pid_t child = ::fork();
  if (child == 0) {
    client.reset();
    ::_exit(::fcntl(fd, F_GETFD) == -1 ? 0 : 1);
  }
  const auto reaped = vesmer::testing::reap_children({child});
  EXPECT_EQ(reaped.stuck, 0u) << "the child's destructor did not end";
  EXPECT_EQ(reaped.failed, 0) << "the child's descriptor stayed open";

  EXPECT_EQ(internal::download(client->sftp(), base_ + "/f"), "kept");
  EXPECT_TRUE(client->connected());
}

// A connected client in static storage, destroyed by exit after the crypto library's own exit
// handler has run, in the process that connected it and in a forked child that leaves by exit:
// both end cleanly. Run in a process of its own by SftpExit.ConnectedClientInStaticStorage.
TEST(SftpExitChild, DISABLED_ConnectedClientInStaticStorage) {
  static SFTPClient client = [] {
    SFTPClientOptions options;
    options.known_hosts = *env("VESMER_SFTP_KNOWN_HOSTS");
    options.global_known_hosts = "/dev/null";
    return SFTPClient(
        std::make_shared<SftpSetting>(*env("VESMER_SFTP_HOST"), std::stoi(*env("VESMER_SFTP_PORT")),
                                      *env("VESMER_SFTP_USER"), *env("VESMER_SFTP_PASSWORD"), "."),
        kDefaultDirMode, options);
  }();
  client.connect();
  const pid_t child = ::fork();
  if (child == 0) std::exit(0);
  const auto reaped = vesmer::testing::reap_children({child});
  EXPECT_EQ(reaped.stuck, 0u) << "the child did not end";
  EXPECT_EQ(reaped.failed, 0) << "the child ended badly";
}

TEST(SftpExit, ConnectedClientInStaticStorage) {
  VESMER_REQUIRE_SERVICE("VESMER_SFTP_HOST");
  const auto child = vesmer::testing::run_child_test(
      "SftpExitChild.DISABLED_ConnectedClientInStaticStorage", {}, std::chrono::seconds(120));
  EXPECT_FALSE(child.stuck);
  EXPECT_TRUE(child.ok()) << "status " << child.status << "\n" << child.out << child.err;
}

// The socket is close-on-exec from its first moment: a program another thread starts while the
// client is still connecting inherits nothing.
TEST(SftpSocket, IsCloseOnExecWhileItConnects) {
  EXPECT_EQ(vesmer::testing::close_on_exec_while_connecting([](int port) {
              SFTPClientOptions options;
              options.sleep = [](std::chrono::milliseconds) {};
              SFTPClient client(std::make_shared<SftpSetting>("127.0.0.1", port, "u", "pw", "/"),
                                kDefaultDirMode, options);
              client.connect();
            }),
            "");
}

TEST_F(SftpTest, OperationsWithoutSessionFailBeforeSending) {
  SFTPClient client(setting_, kDefaultDirMode, options());
  EXPECT_THROW(client.ensure_dir("/"), AssertionError);
  EXPECT_THROW(client.ensure_dir(base_), AssertionError);
  EXPECT_THROW(client.rmdir_recursive(base_), AssertionError);
  client.close();  // never connected: nothing to release
  EXPECT_EQ(client.ssh(), nullptr);
  setting_.reset();  // nothing was made: no clean-up
}

TEST_F(SftpTest, ScopeClosesAlsoWhenItEndsWithAnError) {
  SFTPClient client(setting_, kDefaultDirMode, options());
  EXPECT_THROW(
      {
        SFTPScope scope(client);
        EXPECT_TRUE(scope.client().connected());
        throw std::logic_error("inside");
      },
      std::logic_error);
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(client.sftp(), nullptr);
}

TEST_F(SftpTest, RmdirRecursiveRemovesTheTree) {
  SFTPClient client(setting_, kDefaultDirMode, options());
  client.connect();
  client.ensure_dir("t/d1/d2");
  client.ensure_dir("t/empty");
  put(base_ + "/t/f0", "0");
  put(base_ + "/t/d1/f1", "1");
  put(base_ + "/t/d1/d2/f2", "2");
  client.rmdir_recursive("t");
  EXPECT_FALSE(fs::exists(base_ + "/t"));
  EXPECT_TRUE(fs::is_directory(base_));
  client.rmdir_recursive(base_ + "/missing");  // silently nothing
}

// Each way a login can fail: three attempts, the error and "Try n/3" logged after the first two,
// two pauses of 3 s, the third error thrown, the client not connected.
TEST_F(SftpTest, FailedLoginsAreTriedThreeTimes) {
  const std::string local = fs::temp_directory_path() / unique_name("vesmer-sftp");
  fs::create_directories(local);
  const std::string unknown = local + "/known_hosts-empty";
  const std::string changed = local + "/known_hosts-changed";
  std::ofstream(unknown) << "";
  std::ofstream(changed) << "[" << setting_->host << "]:" << setting_->port << " " << kOtherKey
                         << "\n";
  struct Case {
    const char* name;
    std::string password;
    int port;
    std::string known_hosts;
    const char* error;
  };
  const std::string pw = setting_->password;
  const int port = setting_->port;
  const std::vector<Case> cases = {
      {"wrong password", pw + "-wrong", port, "", "Authentication failed"},
      {"closed port", pw, 1, "", "Cannot connect"},
      {"unknown host key", pw, port, unknown, "is not known: refused"},
      {"changed host key", pw, port, changed, "does not match the known one: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pauses_.clear();
    auto setting = std::make_shared<SftpSetting>(*setting_);
    setting->password = c.password;
    setting->port = c.port;
    SFTPClient client(setting, kDefaultDirMode, options(c.known_hosts));
    logger::testing::LogCapture capture;
    std::string error;
    try {
      client.connect();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_THAT(error, HasSubstr(c.error));
    EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>(2, std::chrono::seconds(3)));
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(client.sftp(), nullptr);
    // Attempts 1 and 2: the error, then "Try n/3", at ERROR; attempt 3: no line.
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 4u);
    for (const auto& r : records) EXPECT_EQ(r.level, logger::Level::kError);
    EXPECT_THAT(records[0].message, HasSubstr(c.error));
    EXPECT_EQ(records[1].message, "Try 1/3");
    EXPECT_THAT(records[2].message, HasSubstr(c.error));
    EXPECT_EQ(records[3].message, "Try 2/3");
    for (const auto& r : records) EXPECT_THAT(r.message, Not(HasSubstr(c.password)));
    EXPECT_THAT(error, Not(HasSubstr(c.password)));
  }
  fs::remove_all(local);
}

// A port no TCP port has is refused before any attempt: no wrapped port is reached, no retry.
TEST(SftpPort, OutOfRangeIsRefusedAtConnect) {
  for (const int port : {0, -1, 65536, 117958}) {
    SCOPED_TRACE(port);
    auto setting = std::make_shared<SftpSetting>("127.0.0.1", port, "u", "p", "/tmp");
    std::vector<std::chrono::milliseconds> pauses;
    SFTPClientOptions options;
    options.sleep = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
    SFTPClient client(setting, kDefaultDirMode, options);
    logger::testing::LogCapture capture;
    try {
      client.connect();
      ADD_FAILURE() << "connected";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "SFTP port " + std::to_string(port) +
                                           " is out of range: it must be from 1 to 65535");
    }
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(capture.records().empty());
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(client.ssh(), nullptr);
  }
}

TEST_F(SftpTest, DownloadIsByteExact) {
  SFTPClient client(setting_, kDefaultDirMode, options());
  client.connect();
  std::mt19937 rng(7);
  struct Case {
    std::size_t size;
    internal::DownloadOptions options;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {1, {}},
      {128 * 1024 - 1, {}},
      {128 * 1024, {}},
      {3 * 1024 * 1024 + 17, {}},
      {100'003, {.block_size = 1000, .in_flight = 3}},  // many small requests, few in flight
      // Requests larger than the server answers at once: the rest is asked for again.
      {5 * 1024 * 1024 + 5, {.block_size = 1024 * 1024, .in_flight = 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string bytes(c.size, '\0');
    for (char& ch : bytes) ch = static_cast<char>(rng());
    const std::string path = base_ + "/blob-" + std::to_string(c.size);
    put(path, bytes);
    const std::string got = internal::download(client.sftp(), path, c.options);
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
  }
  EXPECT_THROW(internal::download(client.sftp(), base_ + "/missing"), FileNotFoundError);
  // The session is still usable after the failure.
  EXPECT_TRUE(client.ensure_dir(base_));
}

TEST_F(SftpTest, ReadDfStacksMatchingParquetFiles) {
  SFTPClient client(setting_, kDefaultDirMode, options());
  EXPECT_THROW(client.read_df(base_, "*.parquet"), AssertionError);
  client.connect();
  const Table first{{"id", make_column(std::vector<std::int64_t>{1, 2})},
                    {"name", make_column(std::vector<std::string>{"a", std::string("b\0c", 3)})}};
  const Table second{{"id", make_column(std::vector<std::int64_t>{3})},
                     {"name", make_column(std::vector<std::string>{"d"})}};
  const Table other{{"code", make_column(std::vector<std::string>{"x"})}};

  // Only names ending in ".parquet" (exact case) count; the pattern ignores case.
  client.ensure_dir("mixed");
  parquet::write_file(first, base_ + "/mixed/a.parquet");
  parquet::write_file(second, base_ + "/mixed/b.PARQUET");
  put(base_ + "/mixed/c.csv", "id\n1\n");
  EXPECT_EQ(client.read_df("mixed", "*"), first);
  EXPECT_EQ(client.read_df(base_ + "/mixed/", "A*"), first);
  EXPECT_EQ(client.read_df("mixed", "[!a]*").num_columns(), 0u);

  // Several files: all rows, in the server's listing order.
  client.ensure_dir("two");
  parquet::write_file(first, base_ + "/two/p1.parquet");
  parquet::write_file(second, base_ + "/two/p2.parquet");
  const Table both = client.read_df("two", "p?.parquet");
  EXPECT_TRUE(both == concat({first, second}) || both == concat({second, first})) << both;

  // Files whose columns differ cannot be stacked.
  parquet::write_file(other, base_ + "/two/p3.parquet");
  EXPECT_THROW(client.read_df("two", "*.parquet"), std::invalid_argument);

  // No match: a table without columns, and the TRACE line all the same.
  client.ensure_dir("empty");
  logger::testing::LogCapture capture;
  const Table none = client.read_df("empty", "*.parquet");
  EXPECT_EQ(none.num_columns(), 0u);
  EXPECT_EQ(none.num_rows(), 0);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logger::Level::kTrace);
  // Seconds rounded to two places, in their shortest form with a digit after the point.
  EXPECT_THAT(records[0].message,
              ::testing::MatchesRegex("Downloaded, elapsed [0-9]+\\.[0-9][0-9]? seconds"));
  EXPECT_THROW(client.read_df("missing", "*.parquet"), FileNotFoundError);
}

// Files are decoded while the next ones download; the result and the error are still those of
// reading the files one after the other in listing order.
TEST_F(SftpTest, ReadDfKeepsListingOrderAndTheFirstError) {
  SFTPClient client(setting_, kDefaultDirMode, options());
  client.connect();
  std::vector<Table> parts;
  for (std::int64_t i = 0; i < 6; ++i) {
    parts.push_back(Table{{"id", make_column(std::vector<std::int64_t>{i, i + 100})},
                          {"name", make_column(std::vector<std::string>{"n" + std::to_string(i),
                                                                        std::string(i, 'x')})}});
    parquet::write_file(parts.back(), base_ + "/part-" + std::to_string(i) + ".parquet");
  }
  std::vector<Table> listed;
  for (const auto& name : internal::list_names(client.sftp(), base_)) {
    if (name.starts_with("part-")) listed.push_back(parts[std::stoi(name.substr(5))]);
  }
  EXPECT_EQ(client.read_df(base_, "part-*.parquet"), concat(listed));

  // A file that is no Parquet and one the server may not read, alone and together among the
  // good ones: the error is that of the first bad file in listing order, whether it fails in the
  // decode or in the download.
  const std::string bad = "bad.parquet", locked = "locked.parquet";
  for (const std::vector<std::string>& faulty :
       {std::vector{bad}, std::vector{locked}, std::vector{bad, locked}}) {
    SCOPED_TRACE(faulty.size() == 2 ? "both" : faulty[0]);
    for (const auto& name : faulty) {
      put(base_ + "/" + name, name == bad ? "not parquet at all" : "");
      if (name == locked) fs::permissions(base_ + "/" + name, fs::perms::none);
    }
    std::string first;
    for (const auto& name : internal::list_names(client.sftp(), base_)) {
      if (first.empty() && std::find(faulty.begin(), faulty.end(), name) != faulty.end()) {
        first = name;
      }
    }
    std::string error;
    try {
      client.read_df(base_, "*.parquet");
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_THAT(error, HasSubstr(first));
    if (first == locked) {
      EXPECT_THAT(error, HasSubstr("ermission"));
    }
    for (const auto& name : faulty) fs::remove(base_ + "/" + name);
    // The session is still usable afterwards.
    EXPECT_EQ(client.read_df(base_, "*.parquet"), concat(listed));
  }
}

// A file written by another Parquet writer (a reference file) reads as the local reader reads it.
TEST_F(SftpTest, ReadDfReadsAFileOfAnotherWriter) {
  VESMER_REQUIRE_TESTDATA();
  SFTPClient client(setting_, kDefaultDirMode, options());
  client.connect();
  client.ensure_dir("foreign");
  const std::string reference = vesmer::testing::testdata("parquet/alltypes_plain.parquet");
  fs::copy_file(reference, base_ + "/foreign/f1.parquet");
  fs::copy_file(reference, base_ + "/foreign/f2.parquet");
  fs::permissions(base_ + "/foreign/f1.parquet", fs::perms(0644));
  fs::permissions(base_ + "/foreign/f2.parquet", fs::perms(0644));
  const Table once = parquet::read_file(reference);
  EXPECT_EQ(client.read_df("foreign", "*.parquet"), concat({once, once}));
}

TEST_F(SftpTest, ReadDfReadsADuckDbWrittenFile) {
  SFTPClient client(setting_, kDefaultDirMode, options());
  client.connect();
  const std::string path = base_ + "/duck.parquet";
  const auto written = vesmer::testing::run_duckdb_tool("write '" + path + "' zstd");
  if (!written) {
    if (vesmer::testing::in_ci()) FAIL() << "node with DuckDB is missing";
    GTEST_SKIP() << "node with DuckDB is missing";
  }
  fs::permissions(path, fs::perms(0644));
  const Table table = client.read_df(base_, "*.parquet");
  EXPECT_GT(table.num_rows(), 0);
  EXPECT_EQ(table, parquet::read_file(path));
}

}  // namespace
}  // namespace vesmer::utils::sftp
