# The demonstration program of the logging component.
add_executable(logger_demo ${CMAKE_CURRENT_LIST_DIR}/logger_demo.cpp)
target_compile_options(logger_demo PRIVATE ${VESMER_WARNINGS})
target_link_libraries(logger_demo PRIVATE vesmer::logging)
