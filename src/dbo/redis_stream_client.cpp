#include "dbo/redis_stream_client.hpp"

#include <array>
#include <stdexcept>
#include <vector>

namespace vesmer::redis_internal {
namespace {

std::string endpoint(const RedisAddress& a) { return a.host + ":" + std::to_string(a.port); }

}  // namespace

void RedisConnection::connect() {
  context_.reset(redisConnect(address_.host.c_str(), address_.port));
  if (!context_) throw std::runtime_error("Cannot allocate a Redis connection");
  if (context_->err != 0) {
    const std::string message =
        "Error connecting to " + endpoint(address_) + ": " + context_->errstr;
    context_.reset();
    throw std::runtime_error(message);
  }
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

Reply RedisConnection::send(std::span<const std::string_view> argv) {
  std::vector<const char*> pointers;
  std::vector<size_t> lengths;
  pointers.reserve(argv.size());
  lengths.reserve(argv.size());
  for (const std::string_view arg : argv) {
    pointers.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  Reply reply(static_cast<redisReply*>(redisCommandArgv(
      context_.get(), static_cast<int>(argv.size()), pointers.data(), lengths.data())));
  if (!reply) {
    // The context is unusable after an I/O or protocol error.
    const std::string message = "Redis connection to " + endpoint(address_) +
                                " failed: " + (context_->err != 0 ? context_->errstr : "no reply");
    context_.reset();
    throw std::runtime_error(message);
  }
  return reply;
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
