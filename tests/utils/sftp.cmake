vesmer_add_test(sftp_test
  SOURCES
    sftp_test.cpp
  DEPS vesmer::sftp vesmer::parquet vesmer::logging spdlog::spdlog nlohmann_json::nlohmann_json ssh
  LABELS service)
