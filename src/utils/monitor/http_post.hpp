// A blocking HTTP POST over libcurl for the monitor's platform client: TLS verification on,
// http and https only, no redirects, 10 s to connect and 30 s per request.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vesmer::utils::monitor::internal {

struct HttpReply {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// Throws std::runtime_error "<what> failed: <curl's reason>" when no complete reply arrives.
// `what` names the call; it never holds credentials.
HttpReply http_post(const std::string& url, const std::string& body,
                    const std::vector<std::string>& headers, const std::string& what);

}  // namespace vesmer::utils::monitor::internal
