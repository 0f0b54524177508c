# The umbrella target and the installed CMake package: find_package(vesmer) + vesmer::vesmer.
include(CMakePackageConfigHelpers)

get_property(vesmer_components GLOBAL PROPERTY VESMER_COMPONENTS)
# The data cache is installed beside the umbrella as vesmer::datacache, never inside it: an
# application that keeps a cache links it on its own.
set(vesmer_surface ${vesmer_components})
list(REMOVE_ITEM vesmer_surface vesmer_datacache)
# Installed, each component keeps its in-tree name: vesmer_datacache is vesmer::datacache.
foreach(component IN LISTS vesmer_components)
  string(REGEX REPLACE "^vesmer_" "" export_name ${component})
  set_target_properties(${component} PROPERTIES EXPORT_NAME ${export_name})
endforeach()
add_library(vesmer INTERFACE)
add_library(vesmer::vesmer ALIAS vesmer)
target_link_libraries(vesmer INTERFACE ${vesmer_surface})

install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS vesmer ${vesmer_components} ${VESMER_EXTRA_INSTALL_TARGETS}
        EXPORT vesmerTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT vesmerTargets NAMESPACE vesmer::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vesmer)
configure_package_config_file(cmake/vesmerConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vesmerConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vesmer)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vesmerConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vesmerConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vesmerConfigVersion.cmake
              cmake/VesmerDependencies.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vesmer)
