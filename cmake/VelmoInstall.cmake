# Installation and packaging: the programs, their man pages and bash completion, the example
# configuration and scenarios, and the core library as a CMake package (find_package(velmo)
# gives velmo::core). `cpack -G DEB` in the build folder builds velmo_<version>_<arch>.deb,
# whose Depends dpkg-shlibdeps computes from the installed binaries.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS velmo-cli velmo-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The DXtrade back end, which the core library opens from its own folder when first needed.
install(TARGETS velmo_dxtrade LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
# ICU's upper-casing, which the core opens from the same folder for the rare order state.
install(TARGETS velmo_unicode LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The same search path in the build tree (cli/../lib is where the libraries are built), so the
# path is never rewritten at install.
set_target_properties(velmo-cli velmo-sim PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR};$ORIGIN/../lib" BUILD_WITH_INSTALL_RPATH ON)
install(FILES man/velmo-cli.1 man/velmo-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completions/velmo-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES config.example.toml README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY sim/scenarios/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/scenarios
        FILES_MATCHING PATTERN "*.json")

# The library: the public headers (the broker-neutral ones and one face per back end) and
# libvelmo, as the CMake package velmo::core.
set_target_properties(velmo_core PROPERTIES EXPORT_NAME core)
target_include_directories(velmo_core INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS velmo_core EXPORT velmoTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY core/include/velmo backends/ibkr/include/velmo backends/dxtrade/include/velmo
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(EXPORT velmoTargets NAMESPACE velmo::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velmo)
configure_package_config_file(cmake/velmoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/velmoConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velmo)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/velmoConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmoConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/velmoConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velmo)

set(CPACK_PACKAGE_NAME velmo)
set(CPACK_PACKAGE_VENDOR "velmo")
set(CPACK_PACKAGE_CONTACT "velmo developers <velmo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line client for retail brokerage accounts (Interactive Brokers, DXtrade)")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tzdata: New York's calendar for probe-history; ca-certificates: TLS to the platform; keyutils
# for the keyctl commands the man page shows. dpkg-shlibdeps finds the rest in the programs and
# libraries, the DXtrade back end's included.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tzdata, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "keyutils")
include(CPack)
