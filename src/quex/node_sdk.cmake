# The trading node kit: records, the SQLite store, and Node.
vesmer_add_component(node_sdk
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/values.cpp
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/batch_replace_update.cpp
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/proto_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/utf8_fields.cpp
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/algo_params.cpp
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/order_zone.cpp
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/node.cpp
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/dispatch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/reference.cpp
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/intake.cpp
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/upstream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/sync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/node_sdk/linking.cpp
  PUBLIC_DEPS vesmer::database vesmer::protos vesmer::logging cppzmq nlohmann_json::nlohmann_json)
