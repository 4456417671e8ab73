include(CMakePackageConfigHelpers)

install(TARGETS kestrin embedded EXPORT kestrinTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/kestrin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kestrinTargets NAMESPACE kestrin:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kestrin)

configure_package_config_file(cmake/kestrinConfig.cmake.in ${PROJECT_BINARY_DIR}/kestrinConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kestrin)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kestrinConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kestrinConfig.cmake ${PROJECT_BINARY_DIR}/kestrinConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kestrin)

configure_file(cmake/kestrin.pc.in ${PROJECT_BINARY_DIR}/kestrin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kestrin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
