# The gateway's overhead against the bare client and the driver layer.
vesmer_add_bench(database_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/database_bench.cpp
  DEPS vesmer::database PostgreSQL::PostgreSQL PkgConfig::vesmer_mariadb)
