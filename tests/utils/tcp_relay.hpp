// Test helper: a TCP relay on loopback that stands between a client and a server so that a test
// can take the connection away, as a server restart or a dropped link would. It listens on an
// ephemeral port of 127.0.0.1 and joins each accepted connection to 127.0.0.1:`target_port`;
// `cut` closes every connection it carries; `refuse` makes it close new ones at once. One thread
// of its own moves the bytes; the other members may be called from any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesmer::testing {

class TcpRelay {
 public:
  // Listens on 127.0.0.1, or on ::1 for AF_INET6; the target is on 127.0.0.1.
  explicit TcpRelay(int target_port, int family = AF_INET) : target_port_(target_port) {
    if (::pipe(wake_) != 0) throw std::runtime_error("relay: pipe");
    listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    sockaddr_in6 addr6{};
    addr6.sin6_family = AF_INET6;
    addr6.sin6_addr = in6addr_loopback;
    auto* any = family == AF_INET6 ? reinterpret_cast<sockaddr*>(&addr6)
                                   : reinterpret_cast<sockaddr*>(&addr);
    socklen_t len = family == AF_INET6 ? sizeof addr6 : sizeof addr;
    if (listener_ < 0 || ::bind(listener_, any, len) != 0 || ::listen(listener_, 16) != 0) {
      throw std::runtime_error("relay: cannot listen");
    }
    ::getsockname(listener_, any, &len);
    port_ = ntohs(family == AF_INET6 ? addr6.sin6_port : addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  ~TcpRelay() {
    command(kStop);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const noexcept { return port_; }
  // Connections accepted and joined to the target so far.
  int connections() const noexcept { return connections_.load(); }
  // Closes every connection carried now; returns once they are closed.
  void cut() { command(kCut); }
  // While set, a new connection is closed as soon as it is accepted.
  void refuse(bool on) { refuse_.store(on); }

 private:
  enum Command : char { kCut = 'c', kStop = 's' };

  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }

  void command(Command c) {
    std::unique_lock lock(mutex_);
    const std::uint64_t wanted = ++requested_;
    if (::write(wake_[1], &c, 1) != 1) throw std::runtime_error("relay: wake");
    done_cv_.wait(lock, [&] { return handled_ >= wanted; });
  }

  void close_all(std::vector<std::pair<int, int>>& pairs) {
    for (const auto& [a, b] : pairs) {
      ::close(a);
      ::close(b);
    }
    pairs.clear();
  }

  void run() {
    std::vector<std::pair<int, int>> pairs;  // (accepted side, target side)
    for (;;) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const auto& [a, b] : pairs) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        char c = 0;
        if (::read(wake_[0], &c, 1) == 1) {
          close_all(pairs);  // both commands end the connections
          {
            const std::lock_guard lock(mutex_);
            ++handled_;
          }
          done_cv_.notify_all();
          if (c == kStop) return;
          continue;
        }
      }
      const std::size_t polled = pairs.size();  // a connection accepted now waits for the next poll
      if ((fds[1].revents & POLLIN) != 0) accept_one(pairs);
      std::vector<std::size_t> ended;
      for (std::size_t i = 0; i < polled; ++i) {
        const auto [a, b] = pairs[i];
        if (!forward(fds[2 + 2 * i], a, b) || !forward(fds[3 + 2 * i], b, a)) ended.push_back(i);
      }
      for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
        ::close(pairs[*it].first);
        ::close(pairs[*it].second);
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(*it));
      }
    }
  }

  void accept_one(std::vector<std::pair<int, int>>& pairs) {
    const int in = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (in < 0) return;
    if (refuse_.load()) {
      ::close(in);
      return;
    }
    const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(target_port_);
    if (out < 0 || ::connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(in);
      if (out >= 0) ::close(out);
      return;
    }
    pairs.emplace_back(in, out);
    ++connections_;
  }

  // Moves what `from` has to `to`; false once either side has ended.
  static bool forward(const pollfd& p, int from, int to) {
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
    char buf[65536];
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t w = ::send(to, buf + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
      if (w <= 0) return false;
      sent += w;
    }
    return true;
  }

  const int target_port_;
  int port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  std::atomic<bool> refuse_{false};
  std::mutex mutex_;
  std::condition_variable done_cv_;
  std::uint64_t requested_ = 0;  // guarded by mutex_
  std::uint64_t handled_ = 0;    // guarded by mutex_
  std::thread thread_;
};

}  // namespace vesmer::testing
