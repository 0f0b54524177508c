# Database (the SQL table gateway) and Postgres, the PostgreSQL store built on it.
vesmer_add_component(database
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/database/filters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/database/gateway.cpp
    ${CMAKE_CURRENT_LIST_DIR}/database/insert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/database/select.cpp
    ${CMAKE_CURRENT_LIST_DIR}/database/text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/database/update.cpp
    ${CMAKE_CURRENT_LIST_DIR}/database/upsert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/database/writes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pg.cpp
  PUBLIC_DEPS vesmer::sql vesmer::table vesmer::logging)
