vesmer_add_test(sftp_test
  SOURCES
    sftp_test.cpp
  DEPS vesmer::sftp vesmer::parquet ssh
  LABELS service)
