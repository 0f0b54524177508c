# StarRocks, the warehouse store built on Database.
vesmer_add_component(starrocks
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sr/adjustment.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sr/baskets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sr/catalogue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sr/connector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sr/factors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sr/futures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sr/kline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sr/loads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sr/market_data.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sr/reference.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sr/series.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sr/statement.cpp
  PUBLIC_DEPS vesmer::database vesmer::sftp vesmer::table vesmer::logging
  PRIVATE_DEPS nlohmann_json::nlohmann_json)
