# Tests of the trading node kit: records, store, and Node against a manager in the test process.
# Declared like vesmer_add_test, with the case names prefixed "node_sdk." so that the kit's cases
# are selected together (ctest -R node_sdk).
add_executable(node_sdk_test
  ${CMAKE_CURRENT_LIST_DIR}/node_sdk/records_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_sdk/store_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_sdk/batch_replace_update_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_sdk/node_loop_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_sdk/node_dispatch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_sdk/node_orders_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_sdk/node_sync_test.cpp)
target_compile_options(node_sdk_test PRIVATE ${VESMER_WARNINGS})
target_include_directories(node_sdk_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(node_sdk_test PRIVATE vesmer::node_sdk GTest::gtest GTest::gmock
                                            GTest::gtest_main)
gtest_discover_tests(node_sdk_test DISCOVERY_TIMEOUT 60 TEST_PREFIX "node_sdk."
                     PROPERTIES LABELS "node")
