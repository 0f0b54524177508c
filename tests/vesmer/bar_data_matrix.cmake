vesmer_add_test(bar_data_matrix_test
  SOURCES bar_data_matrix_test.cpp
  DEPS vesmer::bar_data_matrix)
# Cases whose outcome depends on the host's zone run again under two fixed zones.
vesmer_add_zone_runs(bar_data_matrix_test)
