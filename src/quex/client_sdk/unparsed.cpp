// The report of frames that do not decode, shared by every strategy of the process.
#include <mutex>
#include <set>
#include <string>

#include "vesmer/quex/client_sdk/base_strategy.hpp"
#include "vesmer/utils/logger/log.hpp"

namespace vesmer::quex::client_sdk {
namespace {

// The "not registered" error texts already reported; it only grows. Each text names one type
// number, so each unregistered number is reported once per process.
struct UnknownMessages {
  std::mutex mutex;
  std::set<std::string> texts;
};

UnknownMessages& unknown_messages() {
  static UnknownMessages set;
  return set;
}

}  // namespace

void _log_unparsed(const std::exception& exc) {
  using utils::logger::logger;
  const std::string text = exc.what();
  if (text.find("not registered") == std::string::npos) {
    logger.error("QUEX 消息解析失败: {}", text);
    return;
  }
  UnknownMessages& unknown = unknown_messages();
  {
    const std::lock_guard lock(unknown.mutex);
    if (!unknown.texts.insert(text).second) return;
  }
  logger.warning("忽略未注册的 QUEX 消息: {}", text);
}

}  // namespace vesmer::quex::client_sdk
