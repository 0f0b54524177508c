vesmer_add_bench(logger_bench
  SOURCES logger_bench.cpp
  DEPS vesmer::logging spdlog::spdlog)
