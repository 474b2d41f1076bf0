# cmake --install: the library with its companion libraries beside it (it
# loads and links them from its own folder), the public headers, the player
# tool, a pkg-config file and a CMake package giving tolbex::tolbex.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_companions asf qvavcodec ZoraRez)
set_target_properties(tolbex ${_companions} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(tolbex_player PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS tolbex EXPORT tolbexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ${_companions}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tolbex_player RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tolbex.h ${PROJECT_SOURCE_DIR}/include/tolbex_host.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tolbex)
install(EXPORT tolbexTargets NAMESPACE tolbex:: DESTINATION ${_package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tolbexConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/tolbexConfig.cmake INSTALL_DESTINATION ${_package_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tolbexConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tolbexConfig.cmake ${CMAKE_BINARY_DIR}/tolbexConfigVersion.cmake
        DESTINATION ${_package_dir})

configure_file(${PROJECT_SOURCE_DIR}/cmake/tolbex.pc.in ${CMAKE_BINARY_DIR}/tolbex.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tolbex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
