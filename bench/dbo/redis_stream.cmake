vesmer_add_bench(redis_stream_bench
  SOURCES
    redis_stream_bench.cpp
  DEPS vesmer::redis_stream PkgConfig::vesmer_hiredis)
