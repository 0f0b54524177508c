vesmer_add_test(sftp_test
  SOURCES
    sftp_test.cpp
  DEPS vesmer::sftp vesmer::parquet vesmer::logging spdlog::spdlog ssh
  LABELS service)
