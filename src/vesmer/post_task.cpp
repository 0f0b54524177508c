#include <string>
#include <string_view>

#include "vesmer/internal/cron_post.hpp"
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
    reply = facade_internal::post_json(url, body.dump(), kCronTimeout);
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
