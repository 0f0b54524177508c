// The Redis connection under RedisStream: URL parsing, one hiredis context and binary-safe
// commands. The only header that brings hiredis into the library.
//
// Commands go out as argument vectors with explicit lengths (never as command text), so keys and
// values may hold any byte, NUL included; the arguments are written to the socket from the
// caller's buffers without a copy. One thread at a time; no locks.
#pragma once

#include <hiredis/hiredis.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vesmer::redis_internal {

// Where and how to connect, from a URL redis://[user][:password]@host[:port][/db].
struct RedisAddress {
  std::string host;
  int port = 6379;
  std::string user;      // percent-decoded; empty: AUTH with the password alone
  std::string password;  // percent-decoded; empty: no AUTH
  long long db = 0;
};

// Throws std::invalid_argument naming what is wrong; the message never holds the password.
RedisAddress parse_redis_url(std::string_view url);

struct ReplyDeleter {
  void operator()(redisReply* r) const noexcept { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

struct ContextDeleter {
  void operator()(redisContext* c) const noexcept { redisFree(c); }
};

class RedisConnection {
 public:
  // Keeps the address; connects at the first command.
  explicit RedisConnection(RedisAddress address) : address_(std::move(address)) {}

  // Sends one command and returns its reply, error replies included. Connects (AUTH, SELECT)
  // first when there is no live connection. A failed connection or I/O error throws
  // std::runtime_error with hiredis's message and drops the connection, so that the next command
  // connects afresh.
  Reply call(std::span<const std::string_view> argv);
  // As `call`, and an error reply throws std::runtime_error with the server's text.
  Reply command(std::span<const std::string_view> argv);

 private:
  void connect();
  Reply send(std::span<const std::string_view> argv);
  // Drops the connection and throws std::runtime_error naming the endpoint and `error`.
  [[noreturn]] void fail(std::string_view error);

  RedisAddress address_;
  std::unique_ptr<redisContext, ContextDeleter> context_;
};

// The text of a string, status or error reply.
inline std::string_view reply_text(const redisReply& r) { return {r.str, r.len}; }

}  // namespace vesmer::redis_internal
