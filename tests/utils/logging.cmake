vesmer_add_test(logging_test
  SOURCES
    logger_text_test.cpp
  DEPS vesmer::logging)
