// `Feishu`: the alert monitor that posts each alert as a text message to a person or a group chat
// on the Feishu (Lark) open platform, choosing the recipient by name from its own tables. The
// application id, secret and tables are deployment configuration handed in when the monitor is
// built (or set once as the process default that `Logger` uses); nothing is built in. Each alert
// builds its own platform client (token, then message) and keeps nothing open. One thread at a
// time per monitor; an alert blocks for the platform call.
//
// Example:
//   Feishu::set_default_config({.app_id = ..., .app_secret = ..., .users = ..., .chats = ...});
//   Feishu alerts;                       // or Feishu alerts(config);
//   alerts.to("ops").at("alice").error("StarRocks export failed");
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "vesmer/utils/monitor/base.hpp"

namespace vesmer::utils::monitor {

// The open platform's address; tests point a monitor at a stand-in instead.
inline constexpr std::string_view kFeishuBaseUrl = "https://open.feishu.cn";

struct FeishuConfig {
  std::string app_id;                        // the sending application's id
  std::string app_secret;                    // that application's secret; never logged
  std::map<std::string, std::string> users;  // person's name (or "all") -> open id (or "all")
  std::map<std::string, std::string> chats;  // group chat's name -> chat id
};

// The platform client's own log, where refused messages are reported (one line per call).
using ClientLog = std::function<void(std::string_view line)>;

struct FeishuOptions {
  std::string base_url = std::string(kFeishuBaseUrl);
  ClientLog client_log = nullptr;  // empty: standard error
};

class Feishu : public Monitor {
 public:
  // From the process default set by `set_default_config` (empty tables when none was set).
  Feishu();
  explicit Feishu(FeishuConfig config, FeishuOptions options = {});

  // Sets the configuration that monitors built without one (the one a `Logger` builds) use.
  // Meant for application start; any thread.
  static void set_default_config(FeishuConfig config, FeishuOptions options = {});

  Feishu& to(std::string who) {
    Monitor::to(std::move(who));
    return *this;
  }
  Feishu& at(std::string who) {
    Monitor::at(std::move(who));
    return *this;
  }

  // Posts `msg` to `_to`: a person of `users` ("open_id") before a chat of `chats` ("chat_id"),
  // else throws std::invalid_argument "Invalid user: <to>". Mentions of `_at` that are names or
  // open ids of `users` are appended as <at user_id="..."></at> elements; others are dropped.
  // A refused message is reported to the client log ("send_msg failed, code: ..., msg: ...,
  // log_id: ...") and not raised; transport failures throw std::runtime_error.
  void _send_msg(const std::string& msg) override;

  const FeishuOptions& options() const noexcept { return options_; }

  std::string app_id;
  std::string app_secret;
  std::map<std::string, std::string> users;
  std::map<std::string, std::string> chats;

 private:
  FeishuOptions options_;
};

}  // namespace vesmer::utils::monitor
