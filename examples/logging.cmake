# The demonstration program of the logging component: a Logger with per-level files in
# ./my_log_dir, one record at each level.
vesmer_add_example(logger_demo
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logger_demo.cpp
  DEPS vesmer::logging)
