// An in-process HTTP server on 127.0.0.1 that stands in for an outside HTTP service in tests. It
// records every request and answers each route with the reply scripted for it: a body with a
// status (success, a refusal in the service's own terms, HTTP 500) or a dropped connection (the
// headers go out, then the connection closes before the body). Unscripted routes get 404.
// Scripting and reading the records may happen from the test thread while the server runs.
//
// Example:
//   vesmer::testing::HttpRecorder server;
//   server.on("POST", "/api/x", HttpRecorder::Reply::json(R"({"code":0})"));
//   client.base_url = server.base_url();
//   ... server.requests()[0].body ...
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}  // namespace httplib

namespace vesmer::testing {

class HttpRecorder {
 public:
  struct Request {
    std::string method;
    std::string path;                                // without the query
    std::multimap<std::string, std::string> params;  // query parameters, decoded
    std::multimap<std::string, std::string> headers;
    std::string body;

    // The first value of a header (case-insensitive name) or parameter, or "".
    std::string header(const std::string& name) const;
    std::string param(const std::string& name) const;
  };

  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::map<std::string, std::string> headers;
    bool drop = false;  // close the connection after the headers, before the body

    static Reply json(std::string body, int status = 200) {
      return Reply{status, std::move(body), "application/json", {}, false};
    }
    static Reply server_error(std::string body = "internal error") {
      return Reply{500, std::move(body), "text/plain", {}, false};
    }
    static Reply dropped() { return Reply{200, "{}", "application/json", {}, true}; }
  };

  HttpRecorder();   // listening when constructed
  ~HttpRecorder();  // stops and joins the server thread
  HttpRecorder(const HttpRecorder&) = delete;
  HttpRecorder& operator=(const HttpRecorder&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // Scripts the reply of `method` `path` (query ignored), replacing an earlier script.
  void on(const std::string& method, const std::string& path, Reply reply);
  std::vector<Request> requests() const;
  // The requests to one path, in arrival order.
  std::vector<Request> requests_to(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;  // guards routes_ and requests_
  std::map<std::string, Reply> routes_;
  std::vector<Request> requests_;
};

}  // namespace vesmer::testing
