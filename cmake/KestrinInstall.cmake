include(CMakePackageConfigHelpers)

install(TARGETS kestrin embedded EXPORT kestrinTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/kestrin ${PROJECT_BINARY_DIR}/include/kestrin
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kestrinTargets NAMESPACE kestrin:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kestrin)

configure_package_config_file(cmake/kestrinConfig.cmake.in ${PROJECT_BINARY_DIR}/kestrinConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kestrin)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kestrinConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kestrinConfig.cmake ${PROJECT_BINARY_DIR}/kestrinConfigVersion.cmake
              cmake/FindKestrinMariaDB.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kestrin)

# pkg-config files. The prefix is the one the install runs with (`cmake --install --prefix P`
# included), so they are written at install time. A static library's users link its dependencies
# themselves; a shared one brings them along.
function(kestrin_pkg_config name library description client_libraries)
  set(dependencies "${client_libraries} -lboost_stacktrace_backtrace -l${CMAKE_DL_LIBS}")
  if(BUILD_SHARED_LIBS)
    set(libs "")
    set(libs_private "${dependencies}")
  else()
    set(libs "${dependencies}")
    set(libs_private "")
  endif()
  set(output ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc)
  install(CODE "
    set(KESTRIN_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(KESTRIN_PC_NAME \"${name}\")
    set(KESTRIN_PC_DESCRIPTION \"${description}\")
    set(KESTRIN_PC_LIBRARY \"${library}\")
    set(KESTRIN_PC_LIBS \"${libs}\")
    set(KESTRIN_PC_LIBS_PRIVATE \"${libs_private}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/kestrin.pc.in\" \"${output}\" @ONLY)")
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

kestrin_pkg_config(kestrin kestrin "C++ access library for MariaDB and MySQL servers" -lmariadb)
kestrin_pkg_config(kestrin-embedded kestrin-embedded
                   "C++ access library for MariaDB and MySQL servers, with MariaDB's embedded server"
                   -lmariadbd)
