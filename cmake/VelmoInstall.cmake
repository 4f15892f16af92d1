# Installation and packaging, in three components that `cpack -G DEB` in the build folder turns
# into three Debian packages (velmo_<version>_<arch>.deb and so on):
#   cli  -> velmo         velmo-cli, its man page and bash, zsh and fish completions, the example
#                         configuration, the core library and the modules it opens;
#   dev  -> libvelmo-dev  the public headers, the library and its CMake package
#                         (find_package(velmo) gives velmo::core);
#   sim  -> velmo-sim     the simulated gateway and DXtrade server, their man page and scenarios
#                         (on the core library: depends on velmo of the same version).
# dpkg-shlibdeps computes each package's Depends from the binaries it holds. Packages are built
# Release and stripped: scripts/package-check configures such a build in build-package/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The core library and the modules it opens go in a folder of the package's own: no other
# package's binaries link against them but through libvelmo-dev, which follows the same
# version (so no shlibs file, and no package named after a soname).
set(VELMO_INSTALL_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/velmo")
set(velmo_doc_root "${CMAKE_INSTALL_DATADIR}/doc")

# Man pages and the Debian changelog are installed compressed (gzip -n: no name or time stamp,
# so the same sources give the same package).
set(velmo_gz_dir "${CMAKE_CURRENT_BINARY_DIR}/compressed")
function(velmo_gzip out_var source)
  get_filename_component(name "${source}" NAME)
  set(out "${velmo_gz_dir}/${name}.gz")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${velmo_gz_dir}"
    COMMAND gzip -9 -n -c "${source}" > "${out}"
    DEPENDS "${source}" VERBATIM)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
velmo_gzip(velmo_cli_man "${PROJECT_SOURCE_DIR}/man/velmo-cli.1")
velmo_gzip(velmo_sim_man "${PROJECT_SOURCE_DIR}/man/velmo-sim.1")
velmo_gzip(velmo_tui_man "${PROJECT_SOURCE_DIR}/man/velmo-tui.1")

set(VELMO_DEBIAN_RELEASE 1 CACHE STRING "Debian revision of the packages (version-<this>)")
set(VELMO_DEBIAN_VERSION "${PROJECT_VERSION}-${VELMO_DEBIAN_RELEASE}")
set(VELMO_PACKAGE_MAINTAINER
    "velmo developers <maintainers@users.noreply.c-seed-3cf56f74.example>"
    CACHE STRING "Maintainer field of the Debian packages")
# RFC 2822 date; SOURCE_DATE_EPOCH, when set, fixes it.
string(TIMESTAMP VELMO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/changelog.Debian.in
               "${CMAKE_CURRENT_BINARY_DIR}/changelog/changelog.Debian" @ONLY)
velmo_gzip(velmo_changelog "${CMAKE_CURRENT_BINARY_DIR}/changelog/changelog.Debian")
add_custom_target(velmo_compressed_docs ALL
  DEPENDS "${velmo_cli_man}" "${velmo_sim_man}" "${velmo_tui_man}" "${velmo_changelog}")

# Each package's copyright file and changelog, in its own documentation folder.
foreach(pair "cli;velmo" "dev;libvelmo-dev" "sim;velmo-sim")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES packaging/copyright "${velmo_changelog}"
          DESTINATION "${velmo_doc_root}/${package}" COMPONENT ${component})
endforeach()

# --- velmo: the programs and what they open as they run.
install(TARGETS velmo-cli velmo-tui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
# The core library, and the DXtrade back end and ICU's upper-casing that it opens from its own
# folder when first needed. libvelmo.so (the name a build links) goes with libvelmo-dev.
install(TARGETS velmo_core EXPORT velmoTargets LIBRARY DESTINATION ${VELMO_INSTALL_PRIVATE_LIBDIR}
        COMPONENT cli NAMELINK_COMPONENT dev)
install(TARGETS velmo_dxtrade LIBRARY DESTINATION ${VELMO_INSTALL_PRIVATE_LIBDIR}
        COMPONENT cli NAMELINK_SKIP)
install(TARGETS velmo_unicode LIBRARY DESTINATION ${VELMO_INSTALL_PRIVATE_LIBDIR} COMPONENT cli)
# The programs' search path names the private folder once installed, and cli/../lib (sim/../lib)
# where the libraries are built, so the path is never rewritten at install.
set_target_properties(velmo-cli velmo-tui velmo-sim PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${VELMO_INSTALL_PRIVATE_LIBDIR};$ORIGIN/../lib"
  BUILD_WITH_INSTALL_RPATH ON)
install(FILES "${velmo_cli_man}" "${velmo_tui_man}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT cli)
# The shell completions, where each shell looks for those of installed packages.
install(FILES completions/velmo-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)
install(FILES completions/_velmo-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT cli)
install(FILES completions/velmo-cli.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT cli)
install(FILES config.example.toml README.md DESTINATION "${velmo_doc_root}/velmo"
        COMPONENT cli)

# --- velmo-sim: the simulators (on the core library of velmo). The scenarios are data the
# program reads, so they live outside doc/.
install(TARGETS velmo-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
install(FILES "${velmo_sim_man}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)
install(DIRECTORY sim/scenarios/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmo-sim/scenarios
        COMPONENT sim FILES_MATCHING PATTERN "*.json")

# A stripped install (cmake --install --strip, CPACK_STRIP_FILES) also drops the .comment
# section the C runtime's objects bring in, as dh_strip does.
function(velmo_strip_comment component)
  foreach(file ${ARGN})
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
  endforeach()
endfunction()
velmo_strip_comment(cli "${CMAKE_INSTALL_BINDIR}/velmo-cli" "${CMAKE_INSTALL_BINDIR}/velmo-tui"
  "${VELMO_INSTALL_PRIVATE_LIBDIR}/$<TARGET_FILE_NAME:velmo_core>"
  "${VELMO_INSTALL_PRIVATE_LIBDIR}/$<TARGET_FILE_NAME:velmo_dxtrade>"
  "${VELMO_INSTALL_PRIVATE_LIBDIR}/$<TARGET_FILE_NAME:velmo_unicode>")
velmo_strip_comment(sim "${CMAKE_INSTALL_BINDIR}/velmo-sim")

# --- libvelmo-dev: the public headers (the broker-neutral ones and one face per back end) and
# libvelmo, as the CMake package velmo::core. A program built against it finds the library, and
# the library its modules, in the private folder.
set_target_properties(velmo_core PROPERTIES EXPORT_NAME core)
target_include_directories(velmo_core INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_options(velmo_core INTERFACE
  "$<INSTALL_INTERFACE:LINKER:-rpath,$<INSTALL_PREFIX>/${VELMO_INSTALL_PRIVATE_LIBDIR}>")
install(DIRECTORY core/include/velmo backends/ibkr/include/velmo backends/dxtrade/include/velmo
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.h")
install(EXPORT velmoTargets NAMESPACE velmo::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velmo COMPONENT dev)
configure_package_config_file(cmake/velmoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/velmoConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velmo)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/velmoConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmoConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/velmoConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velmo COMPONENT dev)

# --- The Debian packages.
set(CPACK_PACKAGE_NAME velmo)
set(CPACK_PACKAGE_VENDOR "velmo")
set(CPACK_PACKAGE_CONTACT "${VELMO_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli dev sim)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${VELMO_DEBIAN_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_SOURCE velmo)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME velmo)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
# tzdata: New York's calendar for probe-history; ca-certificates: TLS to the platform; keyutils
# for the keyctl commands the man page shows. dpkg-shlibdeps finds the rest in the program, the
# core library and the modules it opens (the DXtrade back end's libcurl and OpenSSL, ICU); but
# libcurl's symbols say only 7.16.2, and the HTTP client sets CURLOPT_PROTOCOLS_STR, an option
# number that libcurl before 7.85 refuses.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "tzdata, ca-certificates, libcurl4 (>= 7.85.0)")
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "keyutils")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvelmo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# What velmoConfig.cmake finds (find_dependency) for the public headers and velmo::core's
# interface: headers and CMake packages no binary names. libvelmo.so.0 itself comes with velmo
# (component depends).
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "nlohmann-json3-dev (>= 3.11), libfmt-dev, pkg-config")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME velmo-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION utils)
# dpkg-shlibdeps looks for the core library that velmo-sim and the modules need where it is
# built (it is in velmo, a component dependency, so it adds no Depends of its own).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${VELMO_MODULE_DIR}")

include(CPack)

# Everything the packages hold, for a build that makes only them (scripts/package-check
# configures CMAKE_SKIP_INSTALL_ALL_DEPENDENCY, so cpack does not build the tests first).
add_custom_target(velmo_packaged)
add_dependencies(velmo_packaged velmo-cli velmo-tui velmo-sim velmo_core velmo_dxtrade velmo_unicode
                 velmo_compressed_docs)

cpack_add_component(cli DISPLAY_NAME "velmo-cli"
  DESCRIPTION "command-line client for retail brokerage accounts (IBKR, DXtrade)
velmo-cli shows the accounts, positions, orders and balances of an Interactive
Brokers account (through a TWS gateway) or a DXtrade account, as text or
JSON, places and cancels orders, and watches the account's events as they
arrive. Credentials are kept in the kernel keyring.")
cpack_add_component(dev DISPLAY_NAME "velmo development files" DEPENDS cli
  DESCRIPTION "core library of velmo - development files
The broker-neutral model, errors, events and state, the broker interface,
configuration and credential store, and both back ends (Interactive Brokers,
DXtrade), for building other front ends: find_package(velmo) in CMake gives
the target velmo::core.")
cpack_add_component(sim DISPLAY_NAME "velmo simulators" DEPENDS cli
  DESCRIPTION "simulated broker peers for velmo (TWS gateway, DXtrade server)
velmo-sim plays the server side of a broker platform on 127.0.0.1, scripted
by a JSON scenario file: a TWS gateway or a DXtrade server with its push
channel. It serves demos and tests of velmo-cli without a broker account.
Example scenarios are in /usr/share/velmo-sim/scenarios.")
