// One Redis command on a fresh hiredis connection to the test server, for checks and clean-up
// that the library's connector does not offer.
#pragma once

#include <hiredis/hiredis.h>

#include <functional>
#include <string>
#include <vector>

#include "support/services.hpp"

namespace vesmer::testing {

// Runs `argv` and hands the reply (possibly null) to `use`.
inline void redis_raw(const std::vector<std::string>& argv,
                      const std::function<void(const redisReply*)>& use = nullptr) {
  redisContext* c = redisConnect(env("VESMER_REDIS_HOST").value_or("127.0.0.1").c_str(),
                                 std::stoi(env("VESMER_REDIS_PORT").value_or("6379")));
  if (c == nullptr || c->err != 0) {
    if (c != nullptr) redisFree(c);
    return;
  }
  // The password of redis://user:password@host:port/db.
  const std::string url = env("VESMER_REDIS_URL").value_or("");
  const auto colon = url.find(':', url.find("//") + 2);
  const auto at = url.find('@');
  if (colon != std::string::npos && at != std::string::npos && colon < at) {
    freeReplyObject(redisCommand(c, "AUTH %s", url.substr(colon + 1, at - colon - 1).c_str()));
  }
  std::vector<const char*> args;
  std::vector<size_t> lens;
  for (const auto& a : argv) {
    args.push_back(a.data());
    lens.push_back(a.size());
  }
  auto* reply = static_cast<redisReply*>(
      redisCommandArgv(c, static_cast<int>(args.size()), args.data(), lens.data()));
  if (use) use(reply);
  freeReplyObject(reply);
  redisFree(c);
}

}  // namespace vesmer::testing
