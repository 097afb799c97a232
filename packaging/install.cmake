# Installation layout, the pkg-config and CMake packages of the library, and the Debian packages.
#
# Components, one Debian package each:
#   library   libtalvsas.so.1                                          -> libtalvsas1
#   platform  the platform stand-ins libtalvcore.so.6, libtalvses.so.1,
#             libtalvdiskmap.so.1 (a real appliance brings its own)     -> talvsas-platform-standin
#   dev       talvsas.h, the platform headers, the .so links, talvsas.pc (and the stand-ins'),
#             the CMake package talvsas::talvsas                       -> libtalvsas-dev
#   tools     talvsas, talvsas-sim, man pages, bash completions, systemd units, udev rule,
#             example appliances                                        -> talvsas
include(CMakePackageConfigHelpers)

set(TALV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TALV_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/talvsas)
set(TALV_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(TALV_EXAMPLES_DIR ${CMAKE_INSTALL_DATADIR}/talvsas/examples)
# systemd and udev look below /usr/lib (/lib is the same folder on current Debian).
set(TALV_SYSTEMD_UNIT_DIR lib/systemd/system)
set(TALV_UDEV_RULES_DIR lib/udev/rules.d)

install(TARGETS talvsas EXPORT talvsasTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev)
install(TARGETS talvcore talvses talvdiskmap EXPORT talvsasTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT platform NAMELINK_COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/talvsas/talvsas.h ${TALV_PLATFORM_INCLUDE}/talvcore.h
  ${TALV_PLATFORM_INCLUDE}/talvses.h ${TALV_PLATFORM_INCLUDE}/talvdiskmap.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/talvsas COMPONENT dev)

# pkg-config files find their prefix from their own folder, so an unpacked tree works as well as /usr.
file(RELATIVE_PATH TALV_PC_PREFIX_FROM_PCFILEDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TALV_PC_PREFIX_FROM_PCFILEDIR "${TALV_PC_PREFIX_FROM_PCFILEDIR}")
foreach(pc talvsas talvcore talvses talvdiskmap)
  configure_file(${TALV_PACKAGING_DIR}/pkgconfig/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# CMake package: find_package(talvsas) gives talvsas::talvsas (and the platform targets).
install(EXPORT talvsasTargets NAMESPACE talvsas:: DESTINATION ${TALV_CMAKE_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file(${TALV_PACKAGING_DIR}/cmake/talvsasConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/talvsasConfig.cmake INSTALL_DESTINATION ${TALV_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/talvsasConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/talvsasConfig.cmake ${PROJECT_BINARY_DIR}/cmake/talvsasConfigVersion.cmake
  DESTINATION ${TALV_CMAKE_PACKAGE_DIR} COMPONENT dev)

# The programs and what comes with them.
install(TARGETS talvsas_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
if(TARGET talvsas_sim)
  install(TARGETS talvsas_sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
file(GLOB TALV_MAN_PAGES CONFIGURE_DEPENDS ${TALV_PACKAGING_DIR}/man/*.1)
install(FILES ${TALV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
file(GLOB TALV_COMPLETIONS CONFIGURE_DEPENDS ${TALV_PACKAGING_DIR}/bash-completion/*)
install(FILES ${TALV_COMPLETIONS} DESTINATION ${TALV_BASH_COMPLETION_DIR} COMPONENT tools)
file(GLOB TALV_SYSTEMD_UNITS CONFIGURE_DEPENDS ${TALV_PACKAGING_DIR}/systemd/*.service
  ${TALV_PACKAGING_DIR}/systemd/*.timer)
install(FILES ${TALV_SYSTEMD_UNITS} DESTINATION ${TALV_SYSTEMD_UNIT_DIR} COMPONENT tools)
file(GLOB TALV_UDEV_RULES CONFIGURE_DEPENDS ${TALV_PACKAGING_DIR}/udev/*.rules)
install(FILES ${TALV_UDEV_RULES} DESTINATION ${TALV_UDEV_RULES_DIR} COMPONENT tools)
file(GLOB TALV_EXAMPLE_TOPOLOGIES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.json)
install(FILES ${TALV_EXAMPLE_TOPOLOGIES} DESTINATION ${TALV_EXAMPLES_DIR} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/tools/talvsas/talvsas.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/talvsas
  COMPONENT tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/consumer DESTINATION ${TALV_EXAMPLES_DIR} COMPONENT dev)

# Debian packages: cpack -G DEB in the build folder (make package).
set(CPACK_PACKAGE_NAME talvsas)
set(CPACK_PACKAGE_VENDOR "talvsas")
set(CPACK_PACKAGE_CONTACT "talvsas maintainers <talvsas@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SAS disk enclosure management for a storage appliance")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library platform dev tools)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_STRIP_FILES ON)

set(TALV_DEB_VERSION "${PROJECT_VERSION}-1")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtalvsas1)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "SAS disk enclosure management library
 Discovers the appliance's SAS enclosures, orders the chain along the cabling, numbers
 expansion units persistently, publishes the list and drives the enclosure hardware.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libc6 (>= 2.34), talvsas-platform")

set(CPACK_DEBIAN_PLATFORM_PACKAGE_NAME talvsas-platform-standin)
set(CPACK_COMPONENT_PLATFORM_DESCRIPTION "stand-ins for the appliance platform libraries of talvsas
 libtalvcore.so.6, libtalvses.so.1 and libtalvdiskmap.so.1 for machines without the
 appliance's own platform libraries (development machines, virtual appliances).")
set(CPACK_DEBIAN_PLATFORM_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6, libgcc-s1")
set(CPACK_DEBIAN_PLATFORM_PACKAGE_PROVIDES talvsas-platform)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtalvsas-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "SAS disk enclosure management library (development files)
 talvsas.h, the platform headers, pkg-config files and the CMake package talvsas::talvsas.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libtalvsas1 (= ${TALV_DEB_VERSION}), talvsas-platform-standin (= ${TALV_DEB_VERSION})")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME talvsas)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "SAS disk enclosure tools: talvsas and the virtual appliance talvsas-sim
 talvsas shows and drives the enclosures at a shell; talvsas-sim builds a simulated appliance.
 With the boot unit, the hot-plug rule, man pages and bash completions.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
  "libtalvsas1 (= ${TALV_DEB_VERSION}), talvsas-platform, libc6 (>= 2.34), libstdc++6, libgcc-s1")

include(CPack)
