#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "vesmer/internal/cron_post.hpp"
#include "vesmer/util/text.hpp"
#include "vesmer/utils/monitor.hpp"
#include "vesmer/vesmer.hpp"

namespace vesmer {
namespace {

constexpr std::chrono::milliseconds kCronTimeout{5000};
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// A DNS name or IPv4 address (dot-separated labels of letters, digits, '-' and '_', none empty,
// none starting or ending with '-'), or an IPv6 address in brackets. Nothing else can stand
// between "http://" and ":<port>" without changing where the request goes.
bool is_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string_view inside = host.substr(1, host.size() - 2);
    return inside.find(':') != std::string_view::npos &&
           inside.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
  }
  if (host.empty() || host.size() > kMaxHostName) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (const char c : label) {
      if (!is_label_char(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// `text` as a JSON string: quoted, with control characters (CR and LF among them) escaped and
// bytes that are not UTF-8 replaced, so an error text about it stays one line.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The address of the cron server, checked where the section is used: the section is the only
// part of the request that does not come from the library itself.
std::string cron_url(const CronServerSetting& section) {
  if (!is_host(section.host)) {
    throw VesmerError("cron_server url is not valid: host " + quoted(section.host) +
                      " is not a host name or an IP address");
  }
  if (section.port < 1 || section.port > 65535) {
    throw VesmerError("cron_server url is not valid: port " + std::to_string(section.port) +
                      " is not in 1..65535");
  }
  return "http://" + section.host + ":" + std::to_string(section.port) + "/update_task/";
}

// The report as one line: a CR or LF in an error text would split the record it is written to.
std::string one_line(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The kind of an error raised while the body is written.
facade_internal::PostFailure describe(const std::exception& e) {
  if (dynamic_cast<const nlohmann::json::type_error*>(&e) != nullptr) {
    return {"TypeError", e.what()};
  }
  return {"RequestError", e.what()};
}

// Where the first NaN or infinity of `value` stands ("task_params.ratio is nan"), or nothing.
// The JSON writer would put null in its place, and the server would take that for a value.
std::optional<std::string> non_finite(const nlohmann::ordered_json& value,
                                      const std::string& place) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    return place + " is " + util::py_float(value.get<double>());
  }
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (auto found = non_finite(item, place.empty() ? key : place + "." + key)) return found;
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto found = non_finite(value[i], place + "[" + std::to_string(i) + "]")) return found;
    }
  }
  return std::nullopt;
}

// The request body. A task without a JSON form fails here, before anything is sent: a NaN or an
// infinity, or text that is not UTF-8 (the writer's type_error).
std::string json_body(const nlohmann::ordered_json& body) {
  if (const auto found = non_finite(body, "")) {
    // A key may itself be no UTF-8 text; the report must stay writable.
    throw facade_internal::PostError(
        {"TypeError", util::repair_utf8(*found) + ", which has no JSON form"});
  }
  return body.dump();
}

}  // namespace

nlohmann::json Vesmer::post_task(const CronTask& task,
                                 const std::optional<std::string>& send_error_to) {
  const auto section = setting->cron_server;
  if (!section) throw VesmerError("cron_server url is not set");
  const std::string url = cron_url(*section);
  const nlohmann::ordered_json body = task.to_json();

  std::optional<facade_internal::PostFailure> failure;
  facade_internal::PostReply reply;
  try {
    reply = facade_internal::post_json(url, json_body(body), kCronTimeout);
    if (reply.status < 200 || reply.status > 299) {
      failure = facade_internal::PostFailure{
          "HTTPError", "status " + std::to_string(reply.status) + " from the cron server"};
    }
  } catch (const facade_internal::PostError& e) {
    failure = e.failure();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    failure = describe(e);
  }

  if (failure) {
    // The report names what failed and why; no trace or host details go to a chat group.
    const std::string report =
        one_line("post_task failed: POST " + url + ": " + failure->kind + ": " + failure->message);
    if (utils::monitor::Monitor* monitor = custom_logger.monitor()) {
      monitor->to(send_error_to.value_or(options_.send_error_to)).error(report);
    } else {
      custom_logger.error(report);
    }
    return nlohmann::json::object();
  }
  return nlohmann::json::parse(reply.body);
}

}  // namespace vesmer
