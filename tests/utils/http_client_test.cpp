/*
 * Drives the HTTP client's send against local sockets: an HttpRecorder that records each request
 * and answers with canned replies, and SilentPort, a bare socket that either listens without
 * answering or is closed so that connects are refused. The tests check what goes on the wire, and
 * that any status comes back as a Reply rather than an exception. Failures must raise
 * TransportError carrying a kind and a message without the password, and the request's socket must
 * be close-on-exec.
 */
#include "utils/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include "support/http_recorder.hpp"
#include "support/socket_fds.hpp"

namespace vesmer::utils::http_internal {
namespace {

using testing::HttpRecorder;

// A socket on 127.0.0.1 that listens (so connections complete) but never answers; closed with
// the object. port() of a closed one refuses connections.
class SilentPort {
 public:
  // Binds to port 0 so the system picks a free port, reads it back with getsockname, then either
  // listens or closes the socket; a closed one keeps its port number, which then refuses
  // connections while nothing else binds it.
  explicit SilentPort(bool listen_on) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (listen_on) {
      ::listen(fd_, 4);
    } else {
      ::close(fd_);
      // -1 tells the destructor there is nothing left to close.
      fd_ = -1;
    }
  }
  ~SilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
  int port() const { return port_; }
  // The next connection, accepted but left unanswered; -1 when none came within 10 s.
  int accept_one() const {
    // Polls up to 10 s first, so the test cannot hang in accept when no client connects.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 10'000) == 1 ? ::accept(fd_, nullptr, nullptr) : -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A 500 answer is an ordinary Reply. Header names come back lowercased, as X-Tt-Logid is found as
// x-tt-logid, and a password that holds ':' is still sent as given.
TEST(HttpClient, PutWithBasicAuthSendsTheBodyWithItsLengthAndReturnsAnyStatus) {
  HttpRecorder server;
  HttpRecorder::Reply refused = HttpRecorder::Reply::json(R"({"ok": false})", 500);
  refused.headers["X-Tt-Logid"] = "abc";
  server.on("PUT", "/load", refused);
  Request r;
  r.method = "PUT";
  r.url = server.base_url() + "/load";
  // Extra headers are given as whole "Name: value" lines.
  r.headers = {"Content-Type: text/csv", "columns: a,b"};
  const std::string body = "a,b\n1,2\n";
  r.body = body;
  r.basic_auth = BasicAuth{"u", "p:w"};
  const Reply reply = send(r);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"ok": false})");
  EXPECT_EQ(reply.headers.at("x-tt-logid"), "abc");
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[0].header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(reqs[0].header("Content-Type"), "text/csv");
  EXPECT_EQ(reqs[0].header("columns"), "a,b");
  EXPECT_EQ(reqs[0].header("Authorization"), "Basic dTpwOnc=");  // u:p:w
}

// A Request left at its defaults is an empty POST with no Authorization; the 302 comes back to the
// caller, and the recorder sees one request, so its Location is not followed.
TEST(HttpClient, AnEmptyPostAndARedirectThatIsNotFollowed) {
  HttpRecorder server;
  HttpRecorder::Reply moved{302, "", "text/plain", {{"Location", "/elsewhere"}}, false};
  server.on("POST", "/moved", moved);
  server.on("POST", "/elsewhere", HttpRecorder::Reply::json("{}"));
  Request r;
  r.url = server.base_url() + "/moved";
  const Reply reply = send(r);
  EXPECT_EQ(reply.status, 302);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[0].header("Authorization"), "");
}

TEST(HttpClient, FailuresCarryTheirKind) {
  const SilentPort silent(true);
  const SilentPort closed(false);
  struct Case {
    const char* name;
    std::string url;
    FailureKind kind;
  };
  const Case cases[] = {
      {"no answer within the time-out", silent.url(), FailureKind::kTimeout},
      {"refused", closed.url(), FailureKind::kConnection},
      {"a scheme other than http(s)", "ftp://127.0.0.1/x", FailureKind::kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    r.url = c.url;
    // A short time-out lets the silent port fail quickly as kTimeout.
    r.timeout = std::chrono::milliseconds(300);
    // Every case carries credentials so that each error message can be searched for the secret.
    r.basic_auth = BasicAuth{"u", "s3cret"};
    try {
      send(r);
      ADD_FAILURE() << "no error";
    } catch (const TransportError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_NE(std::string(e.what()), "");
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
    }
  }
}

// A program another thread starts with exec while a request is under way does not inherit the
// request's connection.
TEST(HttpClient, TheConnectionIsCloseOnExec) {
  // A port that listens but never answers keeps the request open while its socket is inspected.
  const SilentPort server(true);
  auto reply = std::async(std::launch::async, [&] {
    Request r;
    r.url = server.url();
    // The long time-out leaves the request open until the server side closes the connection.
    r.timeout = std::chrono::seconds(20);
    return send(r);
  });
  const int accepted = server.accept_one();
  ASSERT_GE(accepted, 0) << "the client did not connect";
  // Exactly one descriptor of this process must be connected to the port, and it is the client's.
  const std::vector<int> fds = testing::sockets_connected_to(server.port());
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_TRUE(testing::close_on_exec(fds[0]));
  ::close(accepted);  // no reply: the request ends at once
  // The closed connection makes send throw TransportError instead of returning a Reply.
  EXPECT_THROW(reply.get(), TransportError);
}

}  // namespace
}  // namespace vesmer::utils::http_internal
