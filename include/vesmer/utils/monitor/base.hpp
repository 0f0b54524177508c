// `Monitor`: the chained alert interface. Pick the one target of the next alert with `to`, add
// people to mention with `at`, then send a text with `info`, `error`, `warning` or `debug`; the
// text is written to the process log at that level and handed to `_send_msg`, which a concrete
// monitor (Feishu) overrides. A monitor takes no lock: one thread at a time.
//
// Example:
//   monitor.to("ops-chat").at("alice").error("sync failed");
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace vesmer::utils::monitor {

class Monitor {
 public:
  explicit Monitor(std::string to = {}, std::vector<std::string> at = {})
      : _to(std::move(to)), _at(std::move(at)) {}
  virtual ~Monitor() = default;
  Monitor(const Monitor&) = default;
  Monitor& operator=(const Monitor&) = default;
  Monitor(Monitor&&) = default;
  Monitor& operator=(Monitor&&) = default;

  // Sets the target of the next alert, replacing an earlier one; empty means none.
  Monitor& to(std::string who);
  // Adds a person (a name or a platform id) to mention in the next alert; repeats are kept.
  Monitor& at(std::string who);
  // Forgets the target and the mentions.
  void clear();

  // Each alert: without a target throws std::invalid_argument
  // "Not set target chat_id, using 'def to(who)' first" (nothing logged or sent); otherwise logs
  // `msg` at its level, sends it with the prefix "INFO: ", "ERROR: ", "WARN: " or "DEBUG: " and
  // clears. An error while sending reaches the caller and leaves target and mentions set.
  void info(std::string_view msg, std::source_location where = std::source_location::current());
  void error(std::string_view msg, std::source_location where = std::source_location::current());
  void warning(std::string_view msg, std::source_location where = std::source_location::current());
  void debug(std::string_view msg, std::source_location where = std::source_location::current());

  // Delivers one prepared text to `_to`, mentioning `_at`. Here: throws NotImplementedError.
  virtual void _send_msg(const std::string& msg);

  std::string _to;               // the target of the next alert; empty: none
  std::vector<std::string> _at;  // people to mention in the next alert, in the order added
};

}  // namespace vesmer::utils::monitor
