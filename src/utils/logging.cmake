# The process-wide logger, Logger and the alert monitors.
vesmer_add_component(logging
  SOURCES
    logger/configurator.cpp
    logger/daily_file_sink.cpp
    logger/error_trace.cpp
    logger/filter.cpp
    logger/levels.cpp
    logger/line_format.cpp
    logger/state.cpp
    logger/stream_sink.cpp
    logger/timer.cpp
    monitor/base.cpp
    monitor/feishu.cpp
    monitor/feishu_client.cpp
    monitor/http_post.cpp
    http_client.cpp
  PUBLIC_DEPS vesmer::core spdlog::spdlog fmt::fmt
  PRIVATE_DEPS CURL::libcurl nlohmann_json::nlohmann_json)

