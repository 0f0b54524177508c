vesmer_add_test(sftp_test
  SOURCES
    sftp_test.cpp
    sftp_glob_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/trace_level_main.cpp
  DEPS vesmer::sftp vesmer::parquet vesmer::logging spdlog::spdlog nlohmann_json::nlohmann_json ssh
  LABELS service)
