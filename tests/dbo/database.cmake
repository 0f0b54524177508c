# Tests of Database (on PostgreSQL, MariaDB, SQLite and the warehouse dialect) and Postgres.
vesmer_add_test(database_test
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/support/trace_level_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/database_select_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/database_write_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/database_tx_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/database_types_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/database_pool_test.cpp
  DEPS vesmer::database
  LABELS database)
vesmer_add_test(pg_test
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/support/trace_level_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pg_test.cpp
  DEPS vesmer::database
  LABELS database)
