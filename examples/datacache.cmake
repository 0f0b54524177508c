# The data cache's sample program (placeholder settings; built, never run by the tests).
add_executable(datacache_main ${CMAKE_CURRENT_LIST_DIR}/datacache_main.cpp)
target_compile_options(datacache_main PRIVATE ${VESMER_WARNINGS})
target_link_libraries(datacache_main PRIVATE vesmer::datacache vesmer::facade)
