#include <string>

#include "vesmer/internal/cron_post.hpp"
#include "vesmer/utils/monitor.hpp"
#include "vesmer/vesmer.hpp"

namespace vesmer {
namespace {

constexpr std::chrono::milliseconds kCronTimeout{5000};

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
  const std::string url =
      "http://" + section->host + ":" + std::to_string(section->port) + "/update_task/";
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
        "post_task failed: POST " + url + ": " + failure->kind + ": " + failure->message;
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
