// The open-platform client that one Feishu alert builds and drops: it obtains a tenant access
// token for the application (auth v3, internal app), then creates one text message (im v1).
// The token lives only inside the call; neither it nor the secret ever reaches a log or an error.
#pragma once

#include <string>
#include <string_view>

namespace vesmer::utils::monitor::internal {

struct CreateMessageReply {
  bool success = false;
  long long code = 0;
  std::string msg;
  std::string log_id;  // the platform's X-Tt-Logid header
};

class FeishuClient {
 public:
  FeishuClient(std::string base_url, std::string app_id, std::string app_secret);

  // POST /open-apis/im/v1/messages?receive_id_type=<type> with {receive_id, msg_type "text",
  // content}. Throws std::runtime_error when the token is refused or no readable reply arrives.
  CreateMessageReply create_text_message(std::string_view receive_id_type,
                                         std::string_view receive_id, std::string_view content);

 private:
  std::string tenant_access_token();

  const std::string base_url_;
  const std::string app_id_;
  const std::string app_secret_;
};

}  // namespace vesmer::utils::monitor::internal
