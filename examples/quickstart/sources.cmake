set(quickstart_sources
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_broker.cpp)
