# The node store's writes against bare sqlite3 in one transaction.
vesmer_add_bench(node_sdk_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/node_sdk_bench.cpp
  DEPS vesmer::node_sdk SQLite::SQLite3)
