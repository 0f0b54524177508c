/*
 * Fills a request with the caller's URL, headers and body plus fixed connect and total timeouts,
 * sends it through the shared HTTP client and returns status, body and headers.
 */
#include "utils/monitor/http_post.hpp"

#include "utils/http_client.hpp"

namespace vesmer::utils::monitor::internal {

HttpReply http_post(const std::string& url, const std::string& body,
                    const std::vector<std::string>& headers, const std::string& what) {
  http_internal::Request request;
  request.url = url;
  request.headers = headers;
  request.body = body;
  request.connect_timeout = std::chrono::seconds(10);
  request.timeout = std::chrono::seconds(30);
  try {
    http_internal::Reply reply = http_internal::send(request);
    return HttpReply{reply.status, std::move(reply.body), std::move(reply.headers)};
  } catch (const http_internal::TransportError& e) {
    throw std::runtime_error(what + " failed: " + e.what());
  }
}

}  // namespace vesmer::utils::monitor::internal
