# Installation and packaging: the programs, their man pages and bash completion, the example
# configuration and scenarios, and the core library as a CMake package (find_package(velmo)
# gives velmo::core). `cpack -G DEB` in the build folder builds velmo_<version>_<arch>.deb,
# whose Depends dpkg-shlibdeps computes from the installed binaries.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS velmo-cli velmo-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The push channel's transport module, which velmo-cli opens from the library folder beside
# its own (the core opens it by name, so a program built against the library finds it there
# too).
install(TARGETS velmo_push LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The same search path in the build tree (cli/../lib is where the module is built), so the
# path is never rewritten at install.
set_target_properties(velmo-cli PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR};$ORIGIN/../lib" BUILD_WITH_INSTALL_RPATH ON)
# The simulators open no module: no search path at all (CMake would pad the build tree's path
# for its rewrite at install, and an empty entry in it means the current folder).
set_target_properties(velmo-sim PROPERTIES SKIP_BUILD_RPATH ON)
install(FILES man/velmo-cli.1 man/velmo-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completions/velmo-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES config.example.toml README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY sim/scenarios/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/scenarios
        FILES_MATCHING PATTERN "*.json")

# The library. Its folders are named relative to the source tree while building and to the
# prefix once installed. A front end includes the top-level headers (model, errors, broker
# interface, channel, state, configuration, connect); connect's bounds name the back ends' own
# limits, so their headers and the TWS client's are installed with them.
foreach(target velmo_base velmo_core velmo_ibkr velmo_dxtrade tws)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
    "$<BUILD_INTERFACE:${source_dir}/include>;$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
endforeach()
set_target_properties(velmo_base PROPERTIES EXPORT_NAME base)
set_target_properties(velmo_core PROPERTIES EXPORT_NAME core)
install(TARGETS velmo_base velmo_core velmo_ibkr velmo_dxtrade tws EXPORT velmoTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY core/include/velmo backends/ibkr/include/velmo backends/dxtrade/include/velmo
                  tws/include/tws DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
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
# tzdata: New York's calendar for probe-history; ca-certificates: TLS to the platform; libcurl4
# and ICU's library: loaded when first needed (the DXtrade back end's first request, an order
# state without a name of ours), so dpkg-shlibdeps cannot see them (7.85 for
# CURLOPT_PROTOCOLS_STR); keyutils for the keyctl commands the man page shows.
string(REGEX MATCH "^[0-9]+" velmo_icu_major "${ICU_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "tzdata, ca-certificates, libcurl4 (>= 7.85.0), libicu${velmo_icu_major}")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "keyutils")
include(CPack)
