// The sockets that client libraries use for the library's connections, seen from the process
// around them: a program the host starts with exec must not inherit them, and a forked child
// that destroys its copy of a connection must not speak on the socket it shares with its parent.
//
//   util::TcpConnection tcp = util::connect_tcp(host, port, std::chrono::seconds(60));
//   if (!tcp.fd) throw std::runtime_error("Cannot connect to " + host + ": " + tcp.error);
//   redisConnectFd(tcp.fd.release());                            // a library that takes a socket
//   util::set_close_on_exec(mysql_get_socket(conn));             // one that opens its own
//   if (owner != ::getpid()) util::mute_inherited_socket(fd);    // then close as usual
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vesmer::util {

// Owns a descriptor and closes it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Hands the descriptor to a new owner.
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// A socket lent to a client library that may close it itself: libssh closes the socket it was
// given after a socket error, though not after a clean disconnect. It is closed here only while
// its descriptor still names it, never a number the library freed and the process gave to
// another file since.
class LentSocket {
 public:
  LentSocket() = default;
  explicit LentSocket(UniqueFd fd) noexcept : fd_(std::move(fd)) { remember(); }
  LentSocket(LentSocket&& other) noexcept { *this = std::move(other); }
  LentSocket& operator=(LentSocket&& other) noexcept;
  ~LentSocket() { reset(); }

  int get() const noexcept { return fd_.get(); }
  void reset() noexcept;

 private:
  void remember() noexcept;
  bool still_names_it() const noexcept;

  UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

struct TcpConnection {
  UniqueFd fd;        // none when the connection failed
  std::string error;  // then the resolver's or the system's reason ("Connection refused")
};

// The order in which the addresses a name resolves to are tried: the resolver's (IPv6 first on
// most hosts, as libssh takes them), or IPv4 first, as hiredis has always taken them.
enum class AddressOrder { kResolver, kIpv4First };

// One resolved address.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// A TCP connection to `host`:`port` whose socket is close-on-exec from its first moment, for a
// client library that takes a connected socket (hiredis, libssh): one that opens its own sets
// the flag only after connecting, and a program another thread of the host starts meanwhile
// inherits the session. `host` is a name or a numeric address without brackets. The socket is
// blocking, with Nagle's algorithm off, as both libraries set theirs.
//
// Every address the name resolves to is tried, in `order`, within one bound, `timeout` (zero:
// none; then a silent address is given up only when the system gives up on it), and an address
// that has not answered within 250 ms does not hold up the next: that one is tried beside it,
// and the first to connect is kept. So a name whose first address is dropped by a firewall or
// has no route connects through the next at once, and one address that never answers waits as
// long as it alone would.
TcpConnection connect_tcp(const std::string& host, int port, std::chrono::milliseconds timeout,
                          AddressOrder order = AddressOrder::kResolver);

// The same for addresses already resolved, tried in their order.
TcpConnection connect_tcp(const std::vector<SocketAddress>& addresses,
                          std::chrono::milliseconds timeout);

// Marks `fd` close-on-exec, for a client library that opens its socket without the flag. False
// when fcntl fails.
bool set_close_on_exec(int fd) noexcept;

// For a connection destroyed in a forked child: puts /dev/null in the place of the socket `fd`,
// so that the client library's goodbye (a Terminate or COM_QUIT message, an SSH disconnect, a TLS
// close_notify, a shutdown()) reaches nothing and its close() closes only the child's
// descriptor. True for no socket (fd < 0). False when /dev/null cannot be opened: the caller then
// leaks the handle rather than write to the parent's session.
bool mute_inherited_socket(int fd) noexcept;

}  // namespace vesmer::util
