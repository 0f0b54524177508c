// This process's TCP sockets connected to a port, and whether each is close-on-exec: what a
// program started with exec would inherit of a client's connections, also while a client is
// still connecting.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesmer::testing {

inline std::vector<int> sockets_connected_to(int port) {
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    int peer_port = -1;
    if (peer.ss_family == AF_INET) {
      peer_port = ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
    } else if (peer.ss_family == AF_INET6) {
      peer_port = ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
    }
    if (peer_port == port) fds.push_back(fd);
  }
  return fds;
}

inline bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// The sockets this process has open now: the name /proc gives each ("socket:[<inode>]") and its
// descriptor.
inline std::map<std::string, int> open_sockets() {
  std::map<std::string, int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with("socket:")) {
      out.emplace(target, std::stoi(entry.path().filename().string()));
    }
  }
  return out;
}

// The loopback address of `family` (127.0.0.1, or ::1 for AF_INET6) on `port`.
inline sockaddr_storage loopback_address(int family, int port) {
  sockaddr_storage address{};
  if (family == AF_INET6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    in6.sin6_port = htons(static_cast<std::uint16_t>(port));
  } else {
    auto& in = reinterpret_cast<sockaddr_in&>(address);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(static_cast<std::uint16_t>(port));
  }
  return address;
}

// A loopback listener (127.0.0.1, or ::1 for AF_INET6) whose accept queue is full: a connect to
// it waits, the listener dropping its SYNs, as to an address a firewall drops, until
// `accept_queued` makes room (the next SYN the client sends then connects) or the listener
// closes (the next SYN is refused).
class SilentListener {
 public:
  explicit SilentListener(int family = AF_INET, int port = 0) {
    sockaddr_storage address = loopback_address(family, port);
    socklen_t length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      error_ = "no listener: " + std::string(std::strerror(errno));
      return;
    }
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                     : reinterpret_cast<sockaddr_in&>(address).sin_port);
    // A backlog of 0 queues one connection: this one fills the queue.
    filler_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      error_ = "the queue could not be filled";
    }
  }
  ~SilentListener() {
    for (const int fd : {filler_, accepted_, listener_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // Why the listener could not be made silent; "" when it is.
  const std::string& error() const noexcept { return error_; }
  int port() const noexcept { return port_; }
  void accept_queued() { accepted_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); }
  void close() {
    ::close(std::exchange(listener_, -1));
    ::close(std::exchange(filler_, -1));
  }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int accepted_ = -1;
  int port_ = 0;
  std::string error_;
};

// Whether the socket a client opens to connect is close-on-exec while the connect is under way,
// when a program another thread starts would inherit it. `connect_to(port)` connects to a
// SilentListener, so the connect waits until the listener closes and the next SYN is refused:
// `connect_to` is expected to throw then. "" when the client's socket was close-on-exec
// throughout the wait, otherwise what was seen.
inline std::string close_on_exec_while_connecting(const std::function<void(int port)>& connect_to) {
  SilentListener listener;
  if (!listener.error().empty()) return listener.error();
  const std::map<std::string, int> before = open_sockets();
  std::thread client([&] {
    try {
      connect_to(listener.port());
    } catch (const std::exception&) {
    }
  });
  std::string seen = "no socket of the client's appeared within 20 s";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.starts_with("no socket") && std::chrono::steady_clock::now() < deadline) {
    for (const auto& [target, fd] : open_sockets()) {
      if (before.contains(target)) continue;
      seen.clear();
      // Watched for a while: the flag must be there throughout.
      for (int i = 0; i < 200; ++i) {
        if (::fcntl(fd, F_GETFD) >= 0 && !close_on_exec(fd)) {
          seen = "the client's socket " + target + " was inheritable while it connected";
          break;
        }
      }
      break;
    }
  }
  listener.close();
  client.join();
  return seen;
}

}  // namespace vesmer::testing
