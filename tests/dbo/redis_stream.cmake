vesmer_add_test(redis_stream_test
  SOURCES
    redis_stream_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/trace_level_main.cpp
  DEPS vesmer::redis_stream vesmer::protos vesmer::logging spdlog::spdlog PkgConfig::vesmer_hiredis
  LABELS service)
