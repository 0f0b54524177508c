# The quickstart program, built in the tree too so it keeps compiling with the library; the
# test command also builds it against a fresh install (quickstart/CMakeLists.txt) and runs it.
include(${CMAKE_CURRENT_LIST_DIR}/quickstart/sources.cmake)
vesmer_add_example(quickstart
  SOURCES ${quickstart_sources}
  DEPS vesmer::root vesmer::datacache
  DEFINITIONS QUICKSTART_SAMPLE_WAREHOUSE="${quickstart_sample_warehouse}")
