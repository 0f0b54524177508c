// Builds a Logger that writes per-level files into ./my_log_dir and the console, then writes one
// record at each of DEBUG, INFO, WARNING and ERROR (DEBUG shows only with VESMER_LOG_LEVEL=DEBUG
// or TRACE).
#include "vesmer/utils/logger.hpp"

int main() {
  using vesmer::utils::logger::Logger;
  Logger log("my_logger", {.log_dir = "my_log_dir"});
  log.debug("Hello World!");
  log.info("Hello World!");
  log.warning("Hello World!");
  log.error("Hello World!");
}
