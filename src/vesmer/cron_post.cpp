/*
 * Sends one JSON POST through the shared HTTP client and returns any status with its body. A
 * transport failure becomes PostError: time-out and connection failures keep their own names, and
 * every other kind becomes "RequestError".
 */
#include "vesmer/internal/cron_post.hpp"

#include "utils/http_client.hpp"

namespace vesmer::facade_internal {
namespace {

std::string kind_of(utils::http_internal::FailureKind kind) {
  switch (kind) {
    case utils::http_internal::FailureKind::kTimeout:
      return "Timeout";
    case utils::http_internal::FailureKind::kConnection:
      return "ConnectionError";
    default:
      return "RequestError";
  }
}

}  // namespace

PostReply post_json(const std::string& url, const std::string& body,
                    std::chrono::milliseconds timeout) {
  utils::http_internal::Request request;
  request.url = url;
  request.headers = {"Content-Type: application/json", "Accept: application/json"};
  request.body = body;
  request.timeout = timeout;
  try {
    utils::http_internal::Reply reply = utils::http_internal::send(request);
    // Error statuses come back here as ordinary replies; only transport failures throw.
    return PostReply{reply.status, std::move(reply.body)};
  } catch (const utils::http_internal::TransportError& e) {
    throw PostError({kind_of(e.kind()), e.what()});
  }
}

}  // namespace vesmer::facade_internal
