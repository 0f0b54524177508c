// One blocking HTTP request over libcurl, shared by the library's few HTTP callers (the alert
// monitors' platform client, the cron server post, the warehouse's stream load). Each request
// owns its handle and header list; libcurl's global state is set up once, on the first request.
// http and https only, TLS verified, redirects never followed (the reply of the one request is
// the answer). Safe to call from any thread; a call blocks until the reply or the time-out.
// Connections are opened close-on-exec and none outlives its request, so a forked child holds
// none of the library's.
//
// Example:
//   http_internal::Request r;
//   r.url = "http://127.0.0.1:8080/update_task/";
//   r.headers = {"Content-Type: application/json"};
//   r.body = payload;
//   r.timeout = std::chrono::seconds(5);
//   const http_internal::Reply reply = http_internal::send(r);  // or TransportError
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesmer::utils::http_internal {

struct BasicAuth {
  std::string user;
  std::string password;
};

struct Request {
  std::string method = "POST";  // "POST" or "PUT"; the body goes out as given either way
  std::string url;
  std::vector<std::string> headers;                          // "Name: value" lines, sent as written
  std::string_view body;                                     // must outlive the call
  std::chrono::milliseconds timeout{30'000};                 // the whole exchange
  std::optional<std::chrono::milliseconds> connect_timeout;  // libcurl's default when absent
  std::optional<BasicAuth> basic_auth;
};

struct Reply {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// Why no reply arrived: the client could not be set up (no handle, no memory for a header), the
// exchange timed out, the server could not be reached or the connection broke, or anything else.
enum class FailureKind { kSetup, kTimeout, kConnection, kOther };

// A request that got no complete reply. what() is the reason in libcurl's words (or, for kSetup,
// "cannot create an HTTP client" / "out of memory"); it never holds the credentials.
class TransportError : public std::runtime_error {
 public:
  TransportError(FailureKind kind, const std::string& reason)
      : std::runtime_error(reason), kind_(kind) {}
  FailureKind kind() const noexcept { return kind_; }

 private:
  FailureKind kind_;
};

// Sends `request` and returns the reply whatever its HTTP status.
Reply send(const Request& request);

}  // namespace vesmer::utils::http_internal
