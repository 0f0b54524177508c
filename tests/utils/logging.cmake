# The in-process HTTP stand-in; other areas' tests link it too.
if(NOT TARGET vesmer_http_recorder)
  # Debian builds cpp-httplib as a library; its compile flags change the classes' layout.
  pkg_check_modules(vesmer_httplib REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
  add_library(vesmer_http_recorder STATIC ${PROJECT_SOURCE_DIR}/tests/support/http_recorder.cpp)
  target_include_directories(vesmer_http_recorder PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(vesmer_http_recorder PRIVATE ${VESMER_WARNINGS})
  target_link_libraries(vesmer_http_recorder PUBLIC PkgConfig::vesmer_httplib Threads::Threads)
endif()

vesmer_add_test(logging_test
  SOURCES
    logger_text_test.cpp
    logger_timer_test.cpp
    logger_env_test.cpp
    logger_outputs_test.cpp
    monitor_test.cpp
    http_client_test.cpp
  DEPS vesmer::logging vesmer_http_recorder nlohmann_json::nlohmann_json)
