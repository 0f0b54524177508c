# Tests of the trading node kit: records, store, and Node against a manager in the test process.
if(TARGET vesmer::node_sdk)
  vesmer_add_test(node_sdk_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/node_sdk/records_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/node_sdk/store_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/node_sdk/batch_replace_update_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/node_sdk/node_loop_test.cpp
    DEPS vesmer::node_sdk
    LABELS node)
endif()
