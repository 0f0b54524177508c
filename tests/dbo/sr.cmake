# Tests of StarRocks, the warehouse store, against MariaDB behind the warehouse stand-in, the test
# sshd and an in-process HTTP server. Test names carry the prefix "starrocks.".
add_executable(starrocks_test
  ${PROJECT_SOURCE_DIR}/tests/support/trace_level_main.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/warehouse_standin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sr/connector_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sr/catalogue_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sr/adjustment_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sr/series_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sr/factors_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sr/kline_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sr/futures_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sr/market_reference_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sr/loads_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sr/statement_test.cpp)
target_compile_options(starrocks_test PRIVATE ${VESMER_WARNINGS})
target_include_directories(starrocks_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(starrocks_test PRIVATE
  VESMER_TESTDATA_DIR="${VESMER_TESTDATA_DIR}"
  VESMER_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(starrocks_test PRIVATE vesmer::starrocks vesmer::parquet vesmer_http_recorder
  GTest::gtest GTest::gmock)
gtest_discover_tests(starrocks_test TEST_PREFIX "starrocks." DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "service")
