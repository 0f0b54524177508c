# The process-wide logger, Logger and the alert monitors.
vesmer_add_component(logging
  SOURCES
    logger/levels.cpp
    logger/state.cpp
  PUBLIC_DEPS vesmer::core
  PRIVATE_DEPS spdlog::spdlog fmt::fmt CURL::libcurl nlohmann_json::nlohmann_json)
