#include "util/descriptors.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace vesmer::util {
namespace {

using Clock = std::chrono::steady_clock;

// How long an address may go unanswered before the next one is tried beside it (the connection
// attempt delay that dual-stack clients use).
constexpr std::chrono::milliseconds kNextAddressAfter{250};

// The connects under way, one socket per address started, and the reason the last one failed.
class Attempts {
 public:
  // Starts a connect to `address`: false when it failed at once, else under way, or done with
  // the socket in `connected`.
  bool start(const SocketAddress& address, UniqueFd& connected) {
    const int family = address.storage.ss_family;
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!fd) {
      error_ = std::strerror(errno);
      return false;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) ==
        0) {
      connected = std::move(fd);
      return true;
    }
    if (errno != EINPROGRESS) {
      error_ = std::strerror(errno);
      return false;
    }
    polls_.push_back({fd.get(), POLLOUT, 0});
    sockets_.push_back(std::move(fd));
    return true;
  }

  bool any() const noexcept { return !sockets_.empty(); }

  // Waits up to `wait` (negative: without end) for a connect to end. The first that connected is
  // returned; those that failed are dropped, each leaving its reason.
  UniqueFd wait(int wait) {
    const int ready = ::poll(polls_.data(), polls_.size(), wait);
    if (ready < 0 && errno != EINTR) {
      error_ = std::strerror(errno);
      polls_.clear();
      sockets_.clear();
    }
    if (ready <= 0) return {};
    for (std::size_t i = 0; i < polls_.size();) {
      if (polls_[i].revents == 0) {
        ++i;
        continue;
      }
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(polls_[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (error == 0) return std::move(sockets_[i]);
      error_ = std::strerror(error);
      polls_.erase(polls_.begin() + static_cast<std::ptrdiff_t>(i));
      sockets_.erase(sockets_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return {};
  }

  const std::string& error() const noexcept { return error_; }

 private:
  std::vector<pollfd> polls_;
  std::vector<UniqueFd> sockets_;
  std::string error_ = "no address";
};

// Milliseconds from now to `until`, at least 0, at most INT_MAX.
int millis_until(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

// A connected socket made blocking with Nagle's algorithm off; none, with the reason, on failure.
TcpConnection ready(UniqueFd fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  const int on = 1;
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return {UniqueFd(), std::strerror(errno)};
  }
  return {std::move(fd), {}};
}

}  // namespace

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

LentSocket& LentSocket::operator=(LentSocket&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::move(other.fd_);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

void LentSocket::remember() noexcept {
  struct stat st {};
  if (fd_ && ::fstat(fd_.get(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  } else {
    // Unknown: never closed here, at worst left open.
    (void)fd_.release();
  }
}

bool LentSocket::still_names_it() const noexcept {
  struct stat st {};
  return fd_ && ::fstat(fd_.get(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

void LentSocket::reset() noexcept {
  if (still_names_it()) {
    fd_.reset();
  } else {
    (void)fd_.release();  // closed by the library already
  }
}

TcpConnection connect_tcp(const std::string& host, int port, std::chrono::milliseconds timeout,
                          AddressOrder order) {
  const auto start = Clock::now();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return {UniqueFd(), rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)};
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  std::vector<SocketAddress> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress& address = addresses.emplace_back();
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
  }
  if (order == AddressOrder::kIpv4First) {
    std::stable_partition(addresses.begin(), addresses.end(),
                          [](const SocketAddress& a) { return a.storage.ss_family == AF_INET; });
  }
  // The name's resolution counts against the bound too.
  if (timeout.count() > 0) {
    timeout -= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (timeout.count() <= 0) return {UniqueFd(), std::strerror(ETIMEDOUT)};
  }
  return connect_tcp(addresses, timeout);
}

TcpConnection connect_tcp(const std::vector<SocketAddress>& addresses,
                          std::chrono::milliseconds timeout) {
  const auto deadline = timeout.count() > 0 ? Clock::now() + timeout : Clock::time_point::max();
  Attempts attempts;
  auto next = addresses.begin();
  for (;;) {
    // The next address starts when none is under way, else beside the others once they have
    // had their time.
    if (next != addresses.end()) {
      UniqueFd connected;
      if (!attempts.start(*next++, connected)) continue;  // the next address at once
      if (connected) return ready(std::move(connected));
    }
    if (!attempts.any()) return {UniqueFd(), attempts.error()};
    const auto next_start =
        next != addresses.end() ? Clock::now() + kNextAddressAfter : Clock::time_point::max();
    for (;;) {
      const auto until = std::min(deadline, next_start);
      const bool endless = until == Clock::time_point::max();
      if (!endless && Clock::now() >= deadline) return {UniqueFd(), std::strerror(ETIMEDOUT)};
      if (UniqueFd fd = attempts.wait(endless ? -1 : millis_until(until))) {
        return ready(std::move(fd));
      }
      // A failed attempt makes way for the next address at once.
      if (!attempts.any() || Clock::now() >= next_start) break;
    }
  }
}

bool set_close_on_exec(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool mute_inherited_socket(int fd) noexcept {
  if (fd < 0) return true;
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return false;
  const bool ok = ::dup3(null_fd, fd, O_CLOEXEC) == fd;
  ::close(null_fd);
  return ok;
}

}  // namespace vesmer::util
