// `CronTask`: the record a job posts to the cron server's task-update endpoint through
// `Vesmer::post_task`. A plain value type; one thread at a time may change it.
//
// Fields, in the order of the keys of the serialised form:
//   task_id      任务唯一标识符，默认为随机生成的 UUID (in fact the time-based id below)
//   task_type    任务类型
//   task_name    任务名称
//   task_status  任务状态，必须为 'running', 'error', 或 'success' (any text is accepted)
//   task_params  任务参数，键值对形式存储 (a JSON object)
//   result       执行结果 (absent by default)
//   create_time  创建时间 (absent by default)
//   end_time     结束时间 (absent by default)
//
// The default task id is 29 characters: the local time of building as "%Y%m%dT%H:%M:%S", "_",
// its microseconds as six digits, "_", a pseudo-random number from 1 to 1000 as four digits.
// Two records built in one microsecond may share it.
//
// Example:
//   CronTask task("sync", "daily bars", "running", {{"date", "2024-09-30"}});
//   task.result = "ok";
//   nlohmann::ordered_json body = task.to_json();
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vesmer {

class Clock;

struct CronTask {
  std::string task_id;
  std::string task_type;
  std::string task_name;
  std::string task_status;
  nlohmann::ordered_json task_params;  // an object: text keys, values of any kind, in order
  std::optional<std::string> result;
  std::optional<std::string> create_time;
  std::optional<std::string> end_time;

  // Throws std::invalid_argument naming task_params when it is not a JSON object. An absent
  // task_id gets a fresh default id.
  CronTask(std::string task_type, std::string task_name, std::string task_status,
           nlohmann::ordered_json task_params, std::optional<std::string> result = std::nullopt,
           std::optional<std::string> create_time = std::nullopt,
           std::optional<std::string> end_time = std::nullopt,
           std::optional<std::string> task_id = std::nullopt);

  // Builds a record from named values (a JSON object of field name -> value), as a job that
  // reads its task from a message does. Every field is checked against its kind (text; a
  // JSON object for task_params; text or null for the last three; task_id may be left out);
  // names that are not fields are ignored. Throws std::invalid_argument naming every field
  // that is missing or does not fit, e.g.
  //   "2 validation errors for CronTask: task_status: text required; task_params: field required"
  static CronTask from_fields(const nlohmann::ordered_json& fields);

  // All eight fields, in declaration order; absent values as null.
  nlohmann::ordered_json to_json() const;

  // A fresh default task id stamped with `clock`'s local time.
  static std::string make_task_id(const Clock& clock);

  friend bool operator==(const CronTask&, const CronTask&) = default;
};

}  // namespace vesmer
