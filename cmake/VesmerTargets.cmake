# Helpers that declare the component libraries, tests and benchmarks. Files are listed, never
# globbed.

# g++ 12 reports false maybe-uninitialized warnings inside std::variant under the sanitizers.
# g++ 12 at -O2 and above also reports a false -Wrestrict inside libstdc++'s std::string whenever
# a C string is inserted or prepended ("b" + text, s.insert(i, ".")): GCC bug 105329, fixed in 13.
set(VESMER_WARNINGS -Wall -Wextra -Wpedantic
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)

# vesmer_add_component(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Declares the static library vesmer_<name> with the public include tree, and adds it to the
# umbrella target vesmer::vesmer.
function(vesmer_add_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  set(target vesmer_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(vesmer::${name} ALIAS ${target})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_options(${target} PRIVATE ${VESMER_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY VESMER_COMPONENTS ${target})
endfunction()

# vesmer_add_test(<name> SOURCES ... DEPS ... [LABELS ...] [PREFIX <text>])
# One GoogleTest executable; its cases are discovered into CTest, their names led by PREFIX.
function(vesmer_add_test name)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VESMER_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VESMER_TESTDATA_DIR="${VESMER_TESTDATA_DIR}"
    VESMER_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} TEST_PREFIX "${ARG_PREFIX}" DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}")
endfunction()

# vesmer_add_bench(<name> SOURCES ... DEPS ...)
function(vesmer_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VESMER_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VESMER_TESTDATA_DIR="${VESMER_TESTDATA_DIR}"
    VESMER_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
