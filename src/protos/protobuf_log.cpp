#include "protos/protobuf_log.hpp"

#include <google/protobuf/stubs/logging.h>

#include <string>

#include "vesmer/utils/logger.hpp"

namespace vesmer::protos::internal {
namespace {

using google::protobuf::LogLevel;
using utils::logger::logger;

// The runtime's text with its own level and source place kept in front, as it would have been
// printed: "[libprotobuf ERROR google/protobuf/wire_format_lite.cc:618] String field ...".
void to_logger(LogLevel level, const char* filename, int line, const std::string& message) {
  constexpr const char* kFormat = "[libprotobuf {} {}:{}] {}";
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      logger.info(kFormat, "INFO", filename, line, message);
      return;
    case google::protobuf::LOGLEVEL_WARNING:
      logger.warning(kFormat, "WARNING", filename, line, message);
      return;
    case google::protobuf::LOGLEVEL_ERROR:
      logger.error(kFormat, "ERROR", filename, line, message);
      return;
    case google::protobuf::LOGLEVEL_FATAL:
      logger.error(kFormat, "FATAL", filename, line, message);
      return;
  }
  logger.error(kFormat, static_cast<int>(level), filename, line, message);
}

}  // namespace

void route_protobuf_log() {
  static const bool installed = [] {
    google::protobuf::SetLogHandler(&to_logger);
    return true;
  }();
  (void)installed;
}

namespace {
// The runtime reads its handler without a lock, so it is set while the program loads, before
// threads decode; the calls from the codec only make sure this file is linked in.
[[maybe_unused]] const bool kRoutedAtLoad = (route_protobuf_log(), true);
}  // namespace

}  // namespace vesmer::protos::internal
