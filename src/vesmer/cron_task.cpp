/*
 * Defines the CronTask record and its conversions. The constructor generates a task id when none
 * is given and requires task_params to be a JSON object. from_fields checks every field and
 * reports all problems in one exception before constructing anything. to_json writes all eight
 * fields, with null for absent optional ones, which from_fields accepts back.
 */
#include "vesmer/vesmer/cron_task.hpp"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

#include "vesmer/util/time.hpp"

namespace vesmer {
namespace {

// The engine is seeded once per thread; the suffix ranges from 1 to 1000, which "%04d" prints as
// "0007" or "1000".
int random_suffix() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(1, 1000)(engine);
}

void require_object(const nlohmann::ordered_json& params) {
  if (!params.is_object()) {
    throw std::invalid_argument(
        "1 validation error for CronTask: task_params: a map with text keys required");
  }
}

}  // namespace

// Yields "YYYYMMDDTHH:MM:SS_uuuuuu_rrrr": the local time to the second, the leftover microseconds
// padded to six digits, and a random four-digit suffix.
std::string CronTask::make_task_id(const Clock& clock) {
  const LocalTime now = clock.local_now();
  const auto seconds = date::floor<std::chrono::seconds>(now);
  // The floor makes this difference lie between 0 and 999,999, so it always fits six digits, and
  // the 12-character tail fits the buffer.
  const auto micros = (now - seconds).count();
  std::string id = date::format("%Y%m%dT%H:%M:%S", seconds);
  char tail[16];
  std::snprintf(tail, sizeof tail, "_%06lld_%04d", static_cast<long long>(micros), random_suffix());
  return id + tail;
}

CronTask::CronTask(std::string task_type, std::string task_name, std::string task_status,
                   nlohmann::ordered_json task_params, std::optional<std::string> result,
                   std::optional<std::string> create_time, std::optional<std::string> end_time,
                   std::optional<std::string> task_id)
    : task_id(task_id ? std::move(*task_id) : make_task_id(system_clock())),
      task_type(std::move(task_type)),
      task_name(std::move(task_name)),
      task_status(std::move(task_status)),
      task_params(std::move(task_params)),
      result(std::move(result)),
      create_time(std::move(create_time)),
      end_time(std::move(end_time)) {
  // Checks the member, because the parameter of the same name has already been moved from.
  require_object(this->task_params);
}

CronTask CronTask::from_fields(const nlohmann::ordered_json& fields) {
  if (!fields.is_object()) {
    throw std::invalid_argument("CronTask fields must be given as a map of field name to value");
  }
  std::vector<std::string> problems;
  // A missing required field records "field required". Null is accepted only for optional fields,
  // and any other type records its own problem.
  auto text = [&](const char* name, bool required) -> std::optional<std::string> {
    const auto it = fields.find(name);
    if (it == fields.end()) {
      if (required) problems.push_back(std::string(name) + ": field required");
      return std::nullopt;
    }
    if (it->is_string()) return it->get<std::string>();
    if (it->is_null() && !required) return std::nullopt;
    problems.push_back(std::string(name) +
                       (required ? ": text required" : ": text or null required"));
    return std::nullopt;
  };
  std::optional<std::string> task_id;
  // task_id is optional, but unlike the other optional fields it may not be null.
  if (const auto it = fields.find("task_id"); it != fields.end()) {
    if (it->is_string()) {
      task_id = it->get<std::string>();
    } else {
      problems.emplace_back("task_id: text required");
    }
  }
  auto task_type = text("task_type", true);
  auto task_name = text("task_name", true);
  auto task_status = text("task_status", true);
  nlohmann::ordered_json params;
  if (const auto it = fields.find("task_params"); it == fields.end()) {
    problems.emplace_back("task_params: field required");
  } else if (!it->is_object()) {
    problems.emplace_back("task_params: a map with text keys required");
  } else {
    params = *it;
  }
  auto result = text("result", false);
  auto create_time = text("create_time", false);
  auto end_time = text("end_time", false);
  // The message joins all problems, for example "2 validation errors for CronTask: task_type:
  // field required; task_params: a map with text keys required".
  if (!problems.empty()) {
    std::string message = std::to_string(problems.size()) + " validation error" +
                          (problems.size() == 1 ? "" : "s") + " for CronTask: ";
    for (std::size_t i = 0; i < problems.size(); ++i) {
      if (i > 0) message += "; ";
      message += problems[i];
    }
    throw std::invalid_argument(message);
  }
  // The three required fields hold values here, because any absence would have added a problem
  // above.
  return CronTask(std::move(*task_type), std::move(*task_name), std::move(*task_status),
                  std::move(params), std::move(result), std::move(create_time), std::move(end_time),
                  std::move(task_id));
}

// ordered_json keeps insertion order, so keys always appear in this order.
nlohmann::ordered_json CronTask::to_json() const {
  auto optional = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["task_id"] = task_id;
  out["task_type"] = task_type;
  out["task_name"] = task_name;
  out["task_status"] = task_status;
  out["task_params"] = task_params;
  out["result"] = optional(result);
  out["create_time"] = optional(create_time);
  out["end_time"] = optional(end_time);
  return out;
}

}  // namespace vesmer
