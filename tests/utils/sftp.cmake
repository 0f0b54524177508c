vesmer_add_test(sftp_test
  SOURCES
    sftp_test.cpp
  DEPS vesmer::sftp ssh
  LABELS service)
