# The data cache's sample program (placeholder settings: built, never run by the tests).
vesmer_add_example(datacache_main
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datacache_main.cpp
  DEPS vesmer::datacache vesmer::facade)
