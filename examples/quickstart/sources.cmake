# The quickstart's sources and its sample warehouse, shared by the stand-alone project
# (CMakeLists.txt beside this file) and the in-tree target (examples/quickstart.cmake).
set(quickstart_sources
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/order_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_broker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/warehouse_reads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/matrix_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/factor_cache.cpp)
set(quickstart_sample_warehouse ${CMAKE_CURRENT_LIST_DIR}/sample_warehouse.sql)
