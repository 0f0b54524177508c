#include "dbo/redis_stream_client.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "util/descriptors.hpp"

namespace vesmer::redis_internal {
namespace {

std::string endpoint(const RedisAddress& a) { return a.host + ":" + std::to_string(a.port); }

// The reader's buffer is kept between replies up to this much unused space (hiredis frees it
// above 16 KiB by default): a connection that carries frames of tens of megabytes would otherwise
// allocate, and have the kernel fault in, a fresh buffer of that size for every reply.
constexpr std::size_t kKeptReadBuffer = std::size_t{64} << 20;

// The protocol's framing of an argument vector, "*<n>\r\n" then "$<len>\r\n<arg>\r\n" per
// argument, as pieces for one gathered write: the framing text is built here, the arguments are
// pointed at where the caller holds them.
class CommandPieces {
 public:
  explicit CommandPieces(std::span<const std::string_view> argv) {
    framing_ = '*';
    framing_ += std::to_string(argv.size());
    framing_ += "\r\n";
    std::vector<std::size_t> ends;  // end of the framing text before each argument
    ends.reserve(argv.size());
    for (std::size_t i = 0; i < argv.size(); ++i) {
      if (i > 0) framing_ += "\r\n";
      framing_ += '$';
      framing_ += std::to_string(argv[i].size());
      framing_ += "\r\n";
      ends.push_back(framing_.size());
    }
    if (!argv.empty()) framing_ += "\r\n";
    // The framing text is complete: pointers into it stay valid from here on.
    std::size_t start = 0;
    pieces_.reserve(2 * argv.size() + 1);
    for (std::size_t i = 0; i < argv.size(); ++i) {
      add(framing_.data() + start, ends[i] - start);
      add(argv[i].data(), argv[i].size());
      start = ends[i];
    }
    add(framing_.data() + start, framing_.size() - start);
  }

  bool done() const { return next_ == pieces_.size(); }
  const iovec* pending() const { return pieces_.data() + next_; }
  int pending_count() const {
    return static_cast<int>(std::min<std::size_t>(pieces_.size() - next_, IOV_MAX));
  }
  // Drops `n` written bytes from the front.
  void consume(std::size_t n) {
    while (n > 0) {
      iovec& piece = pieces_[next_];
      const std::size_t step = std::min(n, piece.iov_len);
      piece.iov_base = static_cast<char*>(piece.iov_base) + step;
      piece.iov_len -= step;
      n -= step;
      if (piece.iov_len == 0) ++next_;
    }
  }

 private:
  void add(const char* data, std::size_t size) {
    // An empty argument has no piece; its framing around it still goes out.
    if (size > 0) pieces_.push_back({const_cast<char*>(data), size});
  }

  std::string framing_;
  std::vector<iovec> pieces_;
  std::size_t next_ = 0;
};

}  // namespace

void RedisConnection::connect() {
  // The socket is opened here, close-on-exec from the start: hiredis opens its own without the
  // flag, and a program the host starts meanwhile would keep the connection open.
  util::TcpConnection tcp =
      util::connect_tcp(address_.host, address_.port, {}, util::AddressOrder::kIpv4First);
  if (!tcp.fd) {
    context_.reset();
    throw std::runtime_error("Error connecting to " + endpoint(address_) + ": " + tcp.error);
  }
  context_.reset(redisConnectFd(tcp.fd.get()));
  if (!context_) throw std::runtime_error("Cannot allocate a Redis connection");
  (void)tcp.fd.release();  // freeing the context closes it
  context_->reader->maxbuf = kKeptReadBuffer;
  // AUTH and SELECT go through send(), which drops the connection when they fail.
  if (!address_.password.empty()) {
    Reply reply;
    if (address_.user.empty()) {
      const std::array<std::string_view, 2> argv{"AUTH", address_.password};
      reply = send(argv);
    } else {
      const std::array<std::string_view, 3> argv{"AUTH", address_.user, address_.password};
      reply = send(argv);
    }
    if (reply->type == REDIS_REPLY_ERROR) {
      context_.reset();
      throw std::runtime_error(std::string(reply_text(*reply)));
    }
  }
  if (address_.db != 0) {
    const std::string db = std::to_string(address_.db);
    const std::array<std::string_view, 2> argv{"SELECT", db};
    const Reply reply = send(argv);
    if (reply->type == REDIS_REPLY_ERROR) {
      context_.reset();
      throw std::runtime_error(std::string(reply_text(*reply)));
    }
  }
}

// The command goes out in one gathered write from the caller's buffers; hiredis would format
// it into a buffer of its own and copy that into its output buffer, two passes over every frame
// of tens of megabytes. hiredis reads the reply: its output buffer stays empty, so
// redisGetReply writes nothing.
Reply RedisConnection::send(std::span<const std::string_view> argv) {
  CommandPieces pieces(argv);
  while (!pieces.done()) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces.pending());
    message.msg_iovlen = static_cast<std::size_t>(pieces.pending_count());
    // MSG_NOSIGNAL: a connection the server has closed is an error here, not a SIGPIPE.
    const ssize_t written = ::sendmsg(context_->fd, &message, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(std::strerror(errno));
    }
    pieces.consume(static_cast<std::size_t>(written));
  }
  void* reply = nullptr;
  if (redisGetReply(context_.get(), &reply) != REDIS_OK || reply == nullptr) {
    fail(context_->err != 0 ? context_->errstr : "no reply");
  }
  return Reply(static_cast<redisReply*>(reply));
}

void RedisConnection::fail(std::string_view error) {
  // The context is unusable after an I/O or protocol error.
  const std::string message =
      "Redis connection to " + endpoint(address_) + " failed: " + std::string(error);
  context_.reset();
  throw std::runtime_error(message);
}

Reply RedisConnection::call(std::span<const std::string_view> argv) {
  if (!context_) connect();
  return send(argv);
}

Reply RedisConnection::command(std::span<const std::string_view> argv) {
  Reply reply = call(argv);
  if (reply->type == REDIS_REPLY_ERROR) throw std::runtime_error(std::string(reply_text(*reply)));
  return reply;
}

}  // namespace vesmer::redis_internal
