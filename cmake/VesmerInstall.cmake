# The umbrella target and the installed CMake package: find_package(vesmer) + vesmer::vesmer.
include(CMakePackageConfigHelpers)

get_property(vesmer_components GLOBAL PROPERTY VESMER_COMPONENTS)
add_library(vesmer INTERFACE)
add_library(vesmer::vesmer ALIAS vesmer)
target_link_libraries(vesmer INTERFACE ${vesmer_components})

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
