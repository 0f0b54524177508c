// A loopback relay between one client and the test PostgreSQL server that counts the messages
// the client sends by type ('P' Parse, 'D' Describe, 'E' Execute, 'H' Flush, 'S' Sync), so a
// test can tell how a statement travelled: how often it ran, how many times the client waited on
// the server. The client connects to port() without SSL or GSS encryption
// (sslmode=disable&gssencmode=disable), whose messages the relay does not read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace vesmer::sql::testing {

class PgWireTap {
 public:
  PgWireTap(const std::string& host, int port) : upstream_port_(port), host_(host) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("wire tap: cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { relay(); });
  }
  ~PgWireTap() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  PgWireTap(const PgWireTap&) = delete;
  PgWireTap& operator=(const PgWireTap&) = delete;

  int port() const { return port_; }
  // Messages of `type` the client has sent so far.
  int count(char type) const { return counts_[static_cast<unsigned char>(type)]; }

 private:
  // Waits up to 100 ms for `fd` to become readable; false when it did not or the tap stops.
  bool readable(int fd) const {
    pollfd p{fd, POLLIN, 0};
    return !stop_ && ::poll(&p, 1, 100) > 0;
  }

  void relay() {
    int client = -1;
    while (client < 0 && !stop_) {
      if (readable(listener_)) client = ::accept(listener_, nullptr, nullptr);
    }
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(upstream_port_));
    ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      pump(client, server);
    }
    ::close(server);
    ::close(client);
  }

  void pump(int client, int server) {
    std::array<char, 65536> buf;
    while (!stop_) {
      pollfd fds[] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
        if (n <= 0) return;
        if (i == 0) note({buf.data(), static_cast<std::size_t>(n)});
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t w =
              ::write(fds[1 - i].fd, buf.data() + sent, static_cast<std::size_t>(n - sent));
          if (w <= 0) return;
          sent += w;
        }
      }
    }
  }

  // Counts the whole messages in the client's bytes: the startup message (a length, then its
  // body), then messages of a type byte and a length that counts itself.
  void note(std::string_view bytes) {
    pending_.append(bytes);
    for (;;) {
      const std::size_t head = started_ ? 5 : 4;
      if (pending_.size() < head) return;
      std::uint32_t len = 0;
      std::memcpy(&len, pending_.data() + head - 4, 4);
      len = ntohl(len);
      const std::size_t whole = (started_ ? 1 : 0) + len;
      if (pending_.size() < whole) return;
      if (started_) ++counts_[static_cast<unsigned char>(pending_[0])];
      started_ = true;
      pending_.erase(0, whole);
    }
  }

  int upstream_port_;
  std::string host_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::array<std::atomic<int>, 256> counts_{};
  std::string pending_;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace vesmer::sql::testing
