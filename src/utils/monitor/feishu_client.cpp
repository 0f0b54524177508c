/*
 * Carries out the platform's two calls over http_post. tenant_access_token exchanges the app id
 * and secret for a token, and create_text_message fetches one each time before posting the message
 * with it as a bearer header. A body that is not a JSON object becomes a runtime_error naming only
 * the HTTP status. A readable reply with a non-zero code throws for the token but is returned as a
 * result for the message.
 */
#include "utils/monitor/feishu_client.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "utils/monitor/http_post.hpp"

namespace vesmer::utils::monitor::internal {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kTokenPath = "/open-apis/auth/v3/tenant_access_token/internal";
constexpr const char* kMessagePath = "/open-apis/im/v1/messages";
constexpr const char* kJsonHeader = "Content-Type: application/json; charset=utf-8";

// The platform's JSON reply, or nullopt when the body is not a JSON object.
std::optional<json> parse_reply(const HttpReply& reply) {
  // The false argument turns parse errors into a discarded value, tested next, instead of an
  // exception.
  json parsed = json::parse(reply.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

long long code_of(const json& reply) {
  const auto it = reply.find("code");
  // -1 marks a code that is absent or not an integer, so such a reply never counts as success.
  return it != reply.end() && it->is_number_integer() ? it->get<long long>() : -1;
}

std::string msg_of(const json& reply) {
  const auto it = reply.find("msg");
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trim_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

FeishuClient::FeishuClient(std::string base_url, std::string app_id, std::string app_secret)
    : base_url_(trim_slash(std::move(base_url))),
      app_id_(std::move(app_id)),
      app_secret_(std::move(app_secret)) {}

std::string FeishuClient::tenant_access_token() {
  const std::string what = "Feishu tenant access token request";
  const ordered_json body = {{"app_id", app_id_}, {"app_secret", app_secret_}};
  const HttpReply reply = http_post(base_url_ + kTokenPath, body.dump(), {kJsonHeader}, what);
  const auto parsed = parse_reply(reply);
  if (!parsed) throw std::runtime_error(what + " failed: HTTP " + std::to_string(reply.status));
  const auto token = parsed->find("tenant_access_token");
  // Code 0 alone is not enough: a missing or non-string token is refused the same way.
  if (code_of(*parsed) != 0 || token == parsed->end() || !token->is_string()) {
    throw std::runtime_error(what + " failed, code: " + std::to_string(code_of(*parsed)) +
                             ", msg: " + msg_of(*parsed));
  }
  return token->get<std::string>();
}

CreateMessageReply FeishuClient::create_text_message(std::string_view receive_id_type,
                                                     std::string_view receive_id,
                                                     std::string_view content) {
  // Fetched first, so a refused token throws before any message request is made.
  const std::string token = tenant_access_token();
  const std::string what = "Feishu create message request";
  // ordered_json keeps the keys in this order in the body.
  const ordered_json body = {
      {"receive_id", receive_id}, {"msg_type", "text"}, {"content", content}};
  const std::string url =
      base_url_ + kMessagePath + "?receive_id_type=" + std::string(receive_id_type);
  // Invalid UTF-8 in the id or content is replaced so that dump does not throw.
  const HttpReply reply = http_post(url, body.dump(-1, ' ', false, json::error_handler_t::replace),
                                    {kJsonHeader, "Authorization: Bearer " + token}, what);
  const auto parsed = parse_reply(reply);
  if (!parsed) throw std::runtime_error(what + " failed: HTTP " + std::to_string(reply.status));

  CreateMessageReply out;
  out.code = code_of(*parsed);
  out.success = out.code == 0;
  // msg and log_id are read only on failure; on success they stay empty.
  if (!out.success) {
    out.msg = msg_of(*parsed);
    // Looked up in lower case, as the reply's header map stores names.
    const auto log_id = reply.headers.find("x-tt-logid");
    if (log_id != reply.headers.end()) out.log_id = log_id->second;
  }
  return out;
}

}  // namespace vesmer::utils::monitor::internal
