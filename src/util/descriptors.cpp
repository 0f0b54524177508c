#include "util/descriptors.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vesmer::util {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the connect under way on `fd` has ended; "" when it succeeded, else why not.
std::string finish_connect(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int wait = -1;
    if (timeout.count() > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::strerror(ETIMEDOUT);
      wait = static_cast<int>(left);
    }
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::strerror(errno);
    if (ready == 0) return std::strerror(ETIMEDOUT);
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    return error == 0 ? std::string() : std::strerror(error);
  }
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

bool LentSocket::mute_inherited() noexcept {
  if (!still_names_it()) {
    (void)fd_.release();  // closed by the library already: nothing speaks on it
    return true;
  }
  if (!mute_inherited_socket(fd_.get())) return false;
  remember();
  return true;
}

TcpConnection connect_tcp(const std::string& host, int port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return {UniqueFd(), rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)};
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  std::string error = "no address";
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    UniqueFd fd(
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!fd) {
      error = std::strerror(errno);
      continue;
    }
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
      error = errno == EINPROGRESS ? finish_connect(fd.get(), timeout) : std::strerror(errno);
      if (!error.empty()) continue;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    const int on = 1;
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
      error = std::strerror(errno);
      continue;
    }
    return {std::move(fd), {}};
  }
  return {UniqueFd(), error};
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
