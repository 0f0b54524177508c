vesmer_add_test(calendar_test
  SOURCES calendar_test.cpp
  DEPS vesmer::facade)
vesmer_add_test(vesmer_facade_test
  SOURCES vesmer_test.cpp matrix_builders_test.cpp matrix_channel_test.cpp
  DEPS vesmer::facade PkgConfig::vesmer_hiredis
  LABELS service)
vesmer_add_zone_runs(vesmer_facade_test)
vesmer_add_test(cron_task_test
  SOURCES cron_task_test.cpp
  DEPS vesmer::facade vesmer_http_recorder)

# The facade over the real warehouse store behind the MariaDB stand-in.
vesmer_add_test(vesmer_warehouse_test
  SOURCES
    warehouse_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/warehouse_standin.cpp
  DEPS vesmer::facade vesmer::parquet
  LABELS service)
