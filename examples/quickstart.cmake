# The quickstart program, also built in the tree so it keeps compiling with the library.
include(${CMAKE_CURRENT_LIST_DIR}/quickstart/sources.cmake)
add_executable(quickstart ${quickstart_sources})
target_compile_options(quickstart PRIVATE ${VESMER_WARNINGS})
target_link_libraries(quickstart PRIVATE vesmer::root vesmer::datacache)
