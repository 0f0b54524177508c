// The cron server exchange behind `Vesmer::post_task`: one JSON POST over plain HTTP with a 5 s
// time-out and no redirects. Used by the facade only.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace vesmer::facade_internal {

// Why a post failed, in the words of the report: the kind ("Timeout", "ConnectionError",
// "HTTPError", "RequestError", "TypeError") and a message.
struct PostFailure {
  std::string kind;
  std::string message;
};

// The reply of a post that reached the server: its status and body.
struct PostReply {
  long status = 0;
  std::string body;
};

// POSTs `body` to `url` with Content-Type and Accept "application/json"; throws PostError on a
// transport failure (refused, unreachable, time-out). Redirects are not followed.
class PostError : public std::runtime_error {
 public:
  PostError(PostFailure failure)
      : std::runtime_error(failure.kind + ": " + failure.message), failure_(std::move(failure)) {}
  const PostFailure& failure() const noexcept { return failure_; }

 private:
  PostFailure failure_;
};

PostReply post_json(const std::string& url, const std::string& body,
                    std::chrono::milliseconds timeout);

}  // namespace vesmer::facade_internal
