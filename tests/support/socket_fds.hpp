// This process's TCP sockets connected to a port, and whether each is close-on-exec: what a
// program started with exec would inherit of a client's connections, also while a client is
// still connecting.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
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

// Whether the socket a client opens to connect is close-on-exec while the connect is under way,
// when a program another thread starts would inherit it. `connect_to(port)` connects to a
// loopback listener whose accept queue is full, so the connect waits (the listener drops its
// SYNs) until the listener closes and the next SYN is refused: `connect_to` is expected to throw
// then. "" when the client's socket was close-on-exec throughout the wait, otherwise what was
// seen.
inline std::string close_on_exec_while_connecting(const std::function<void(int port)>& connect_to) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 0) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return "no listener";
  }
  // A backlog of 0 queues one connection: this one fills the queue.
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(filler);
    ::close(listener);
    return "the queue could not be filled";
  }
  const std::map<std::string, int> before = open_sockets();
  std::thread client([&] {
    try {
      connect_to(ntohs(address.sin_port));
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
  ::close(filler);
  ::close(listener);
  client.join();
  return seen;
}

}  // namespace vesmer::testing
