#include "util/descriptors.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <future>

#include "support/socket_fds.hpp"

namespace vesmer::util {
namespace {

SocketAddress loopback(int port) {
  return {testing::loopback_address(AF_INET, port), sizeof(sockaddr_in)};
}

// A listener that accepts into its queue: connects to it succeed.
struct Listening {
  Listening() {
    SocketAddress address = loopback(0);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address.storage), address.length);
    ::listen(fd.get(), 8);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address.storage), &address.length);
    port = ntohs(reinterpret_cast<sockaddr_in&>(address.storage).sin_port);
  }
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
};

// An address that drops the connect does not hold up the next: without a bound the system would
// wait minutes on it. Within a bound, the bound is the whole connect's, not each address's.
TEST(ConnectTcp, ASilentAddressDoesNotHoldUpTheNextAndTheBoundIsTheWholeConnects) {
  testing::SilentListener silent;
  ASSERT_EQ(silent.error(), "");
  Listening good;
  auto connect = std::async(std::launch::async, [&] {
    return connect_tcp({loopback(silent.port()), loopback(good.port)}, {});
  });
  ASSERT_EQ(connect.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the connect was still waiting on the silent address after 30 s";
  const TcpConnection tcp = connect.get();
  EXPECT_TRUE(tcp.fd) << tcp.error;

  testing::SilentListener other;
  const auto start = std::chrono::steady_clock::now();
  const TcpConnection none = connect_tcp({loopback(silent.port()), loopback(other.port())},
                                         std::chrono::milliseconds(2000));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(none.fd);
  EXPECT_EQ(none.error, "Connection timed out");
  EXPECT_GE(took, std::chrono::milliseconds(2000));
  EXPECT_LT(took, std::chrono::milliseconds(3500)) << "each address had the bound";
}

}  // namespace
}  // namespace vesmer::util
