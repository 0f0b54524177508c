/*
 * HttpRecorder runs one handler for GET, POST, PUT and DELETE on every path, serving on a port
 * picked on loopback from a thread of its own. The handler records each request, then looks up the
 * reply scripted under the key "<method> <path>". Both steps happen under mutex_, which on() and
 * requests() also take, so a test may script and read while requests arrive. The destructor stops
 * the server before joining its thread.
 */
#include "support/http_recorder.hpp"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace vesmer::testing {

namespace {

// Returns the value of the first key that matches in the multimap's order, or "" when none does.
// Names differing in case match only with `any_case`.
std::string first_of(const std::multimap<std::string, std::string>& values, const std::string& key,
                     bool any_case) {
  for (const auto& [k, v] : values) {
    if (k == key) return v;
    // Keys of another length can never match, so only equal lengths are compared letter by letter.
    if (any_case && k.size() == key.size()) {
      bool same = true;
      for (std::size_t i = 0; i < k.size() && same; ++i) {
        // tolower gets an unsigned char, because a negative char value is outside its defined
        // input.
        same = std::tolower(static_cast<unsigned char>(k[i])) ==
               std::tolower(static_cast<unsigned char>(key[i]));
      }
      if (same) return v;
    }
  }
  return {};
}

}  // namespace

std::string HttpRecorder::Request::header(const std::string& name) const {
  return first_of(headers, name, true);
}

std::string HttpRecorder::Request::param(const std::string& name) const {
  return first_of(params, name, false);
}

HttpRecorder::HttpRecorder() : server_(std::make_unique<httplib::Server>()) {
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    // The reply for a route that was never scripted.
    Reply reply{404, "not found", "text/plain", {}, false};
    {
      const std::lock_guard lock(mutex_);
      Request r{req.method, req.path, {}, {}, req.body};
      for (const auto& [k, v] : req.params) r.params.emplace(k, v);
      for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
      requests_.push_back(std::move(r));
      // req.path holds no query, so "/api/x?a=1" looks up "POST /api/x".
      const auto it = routes_.find(req.method + " " + req.path);
      // The reply is copied while the lock is held, so a later on() cannot change it while it is
      // sent.
      if (it != routes_.end()) reply = it->second;
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.drop) {
      // The provider refuses to write the announced body, so the server closes the connection.
      res.set_content_provider(reply.body.size(), reply.content_type,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.set_content(reply.body, reply.content_type.c_str());
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);
  // Port 0 asks the system for a free port; a failed bind gives a value ≤ 0.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("http recorder: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits at most about 5 s, in 1 ms steps, for the server thread to start listening.
  for (int waited = 0; !server_->is_running(); ++waited) {
    if (waited > 5000) throw std::runtime_error("http recorder: server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpRecorder::~HttpRecorder() {
  // stop() ends listen_after_bind; without it, join would never return.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpRecorder::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpRecorder::on(const std::string& method, const std::string& path, Reply reply) {
  const std::lock_guard lock(mutex_);
  routes_[method + " " + path] = std::move(reply);
}

std::vector<HttpRecorder::Request> HttpRecorder::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

// requests() returns a copy, so moving its entries out leaves the recorded ones untouched.
std::vector<HttpRecorder::Request> HttpRecorder::requests_to(const std::string& path) const {
  std::vector<Request> out;
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vesmer::testing
