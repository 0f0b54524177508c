# The warehouse store's export fetch, plain path and backward adjustment against their references
# (the sftp client plus DuckDB, the bare MariaDB client, DuckDB). Needs the test services, the
# sftp command and node with @duckdb/node-api at run time.
vesmer_add_bench(starrocks_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sr_bench.cpp
  DEPS vesmer::starrocks vesmer::parquet PkgConfig::vesmer_mariadb nlohmann_json::nlohmann_json)
