vesmer_add_bench(sftp_bench
  SOURCES
    sftp_bench.cpp
  DEPS vesmer::sftp vesmer::parquet ssh)
