/*
 * Feishu back end of Monitor: a process-wide default configuration, guarded by a mutex, is copied
 * into each default-constructed Feishu. _send_msg resolves the target and mentions against that
 * object's user and chat maps, builds the text content and sends it through a FeishuClient made
 * for the call. A message the platform refuses is reported through the options' client_log, or to
 * standard error when that is empty. Transport failures and a refused token throw from the client
 * instead.
 */
#include "vesmer/utils/monitor/feishu.hpp"

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "utils/monitor/feishu_client.hpp"
#include "vesmer/util/time.hpp"

namespace vesmer::utils::monitor {

namespace {

struct DefaultConfig {
  std::mutex mutex;
  FeishuConfig config;
  FeishuOptions options;
};

// A function-local static, so the mutex and defaults exist on first use whatever the order of
// static initialisation.
DefaultConfig& default_config() {
  static DefaultConfig d;
  return d;
}

FeishuConfig copy_default_config() {
  auto& d = default_config();
  const std::lock_guard lock(d.mutex);
  return d.config;
}

FeishuOptions copy_default_options() {
  auto& d = default_config();
  const std::lock_guard lock(d.mutex);
  return d.options;
}

// The platform client's own log when none is given: one line on standard error.
void log_to_stderr(std::string_view line) {
  const std::string stamp = format_local(system_clock().local_now());
  std::fprintf(stderr, "[%s] [ERROR] [feishu] %.*s\n", stamp.c_str(), static_cast<int>(line.size()),
               line.data());
}

}  // namespace

// Only objects built after set_default_config see new defaults; existing ones keep their own
// copies.
Feishu::Feishu() : Feishu(copy_default_config(), copy_default_options()) {}

Feishu::Feishu(FeishuConfig config, FeishuOptions options)
    : app_id(std::move(config.app_id)),
      app_secret(std::move(config.app_secret)),
      users(std::move(config.users)),
      chats(std::move(config.chats)),
      options_(std::move(options)) {}

void Feishu::set_default_config(FeishuConfig config, FeishuOptions options) {
  auto& d = default_config();
  const std::lock_guard lock(d.mutex);
  d.config = std::move(config);
  d.options = std::move(options);
}

void Feishu::_send_msg(const std::string& msg) {
  std::string receive_id_type;
  std::string receive_id;
  // Users are searched first, so a name found in both maps is sent to the user by open_id.
  if (const auto user = users.find(_to); user != users.end()) {
    receive_id_type = "open_id";
    receive_id = user->second;
  } else if (const auto chat = chats.find(_to); chat != chats.end()) {
    receive_id_type = "chat_id";
    receive_id = chat->second;
  } else {
    throw std::invalid_argument("Invalid user: " + _to);
  }

  std::string mentions;
  // Each mention is tried as a user name, then as one of the users' ids; one matching neither is
  // skipped silently.
  for (const auto& who : _at) {
    std::string open_id;
    if (const auto user = users.find(who); user != users.end()) {
      open_id = user->second;
    } else {
      for (const auto& [name, id] : users) {
        if (id == who) {
          open_id = id;
          break;
        }
      }
      if (open_id.empty()) continue;
    }
    if (!mentions.empty()) mentions += ' ';
    mentions += "<at user_id=\"" + open_id + "\"></at>";
  }
  // For example, "disk full" with one mention of id X becomes `disk full <at user_id="X"></at>`.
  const std::string text = mentions.empty() ? msg : msg + " " + mentions;
  // The content is itself a JSON object serialised to a string, as the client sends it in a string
  // field; invalid UTF-8 is replaced instead of making dump throw.
  const std::string content =
      nlohmann::json{{"text", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  // A new client per alert, so each send requests its own token.
  internal::FeishuClient client(options_.base_url, app_id, app_secret);
  const auto reply = client.create_text_message(receive_id_type, receive_id, content);
  // A non-zero code is reported, not thrown, so the caller's clear() still runs after it.
  if (reply.success) return;
  const std::string line = "send_msg failed, code: " + std::to_string(reply.code) +
                           ", msg: " + reply.msg + ", log_id: " + reply.log_id;
  if (options_.client_log) {
    options_.client_log(line);
  } else {
    log_to_stderr(line);
  }
}

}  // namespace vesmer::utils::monitor
