# Installation layout, the pkg-config and CMake packages of the library. The Debian packages are
# built from debian/ (make package); the components below are for cmake --install --component.
#
#   library   libtalvsas.so.1
#   platform  the platform stand-ins libtalvcore.so.6, libtalvses.so.1, libtalvdiskmap.so.1
#             (a real appliance brings its own)
#   dev       talvsas.h and the platform headers (in include/talvsas/), the .so links, the
#             pkg-config files, the CMake package talvsas::talvsas, the consumer example
#   tools     talvsas, its man page and completion, the systemd units, the udev rule, tmpfiles.d
#   sim       talvsas-sim, its man page and completion, the example appliances
#
# Any prefix works: at a prefix whose library folder is not one the linker searches anyway, the
# programs and libraries carry a RUNPATH relative to their own place ($ORIGIN), and the pkg-config
# files add one for the consumer; at /usr nothing carries a RUNPATH.
include(CMakePackageConfigHelpers)

set(TALV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TALV_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/talvsas)
set(TALV_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(TALV_EXAMPLES_DIR ${CMAKE_INSTALL_DATADIR}/talvsas/examples)
set(TALV_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/talvsas)

# A system prefix: the library folder is one the toolchain links from without being told.
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" talv_implicit_libdir)
if(talv_implicit_libdir EQUAL -1)
  set(TALV_SYSTEM_PREFIX OFF)
else()
  set(TALV_SYSTEM_PREFIX ON)
endif()

# systemd and udev folders: at a system prefix the ones systemd and udev say (their pkg-config
# variables), else below the prefix installed to (relative folders).
function(talv_system_dir var pkg pcvar fallback suffix)
  set(dir "")
  if(TALV_SYSTEM_PREFIX)
    find_program(TALV_PKG_CONFIG NAMES pkgconf pkg-config)
    if(TALV_PKG_CONFIG)
      execute_process(COMMAND ${TALV_PKG_CONFIG} --variable=${pcvar} ${pkg} OUTPUT_VARIABLE dir
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT dir)
      set(dir ${fallback})
    endif()
    set(dir ${dir}${suffix})
  else()
    set(dir ${fallback}${suffix})
  endif()
  # A folder given on the command line (-DTALVSAS_SYSTEMD_UNIT_DIR=...) wins.
  if(NOT ${var})
    set(${var} "${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(TALV_SYSTEM_PREFIX)
  talv_system_dir(TALVSAS_SYSTEMD_UNIT_DIR systemd systemdsystemunitdir /lib/systemd/system "")
  talv_system_dir(TALVSAS_UDEV_RULES_DIR udev udevdir /lib/udev /rules.d)
  talv_system_dir(TALVSAS_TMPFILES_DIR systemd tmpfilesdir /usr/lib/tmpfiles.d "")
else()
  talv_system_dir(TALVSAS_SYSTEMD_UNIT_DIR systemd systemdsystemunitdir lib/systemd/system "")
  talv_system_dir(TALVSAS_UDEV_RULES_DIR udev udevdir lib/udev /rules.d)
  talv_system_dir(TALVSAS_TMPFILES_DIR systemd tmpfilesdir lib/tmpfiles.d "")
endif()

# RUNPATH at a non-system prefix: libraries find the stand-ins beside them, programs the libraries.
if(NOT TALV_SYSTEM_PREFIX)
  file(RELATIVE_PATH talv_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(talvsas talvcore talvses talvdiskmap PROPERTIES INSTALL_RPATH "$ORIGIN")
  set(TALV_PROGRAM_RPATH "$ORIGIN/${talv_bin_to_lib}")
  set(TALV_PC_RPATH " -Wl,-rpath,\${libdir}")
else()
  set(TALV_PROGRAM_RPATH "")
  set(TALV_PC_RPATH "")
endif()
set_target_properties(talvsas_cli PROPERTIES INSTALL_RPATH "${TALV_PROGRAM_RPATH}")
if(TARGET talvsas_sim)
  set_target_properties(talvsas_sim PROPERTIES INSTALL_RPATH "${TALV_PROGRAM_RPATH}")
endif()

install(TARGETS talvsas EXPORT talvsasTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev)
install(TARGETS talvcore talvses talvdiskmap
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT platform NAMELINK_COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/talvsas/talvsas.h ${TALV_PLATFORM_INCLUDE}/talvcore.h
  ${TALV_PLATFORM_INCLUDE}/talvses.h ${TALV_PLATFORM_INCLUDE}/talvdiskmap.h
  DESTINATION ${TALV_HEADER_DIR} COMPONENT dev)

# pkg-config files find their prefix from their own folder, so an unpacked tree works as well as /usr.
file(RELATIVE_PATH TALV_PC_PREFIX_FROM_PCFILEDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TALV_PC_PREFIX_FROM_PCFILEDIR "${TALV_PC_PREFIX_FROM_PCFILEDIR}")
foreach(pc talvsas talvcore talvses talvdiskmap)
  configure_file(${TALV_PACKAGING_DIR}/pkgconfig/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# CMake package: find_package(talvsas) gives talvsas::talvsas. The platform libraries are found by
# name beside it (talvsasConfig.cmake), whoever installed them: the stand-ins or a real platform.
install(EXPORT talvsasTargets NAMESPACE talvsas:: DESTINATION ${TALV_CMAKE_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file(${TALV_PACKAGING_DIR}/cmake/talvsasConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/talvsasConfig.cmake INSTALL_DESTINATION ${TALV_CMAKE_PACKAGE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR TALV_HEADER_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/talvsasConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/talvsasConfig.cmake ${PROJECT_BINARY_DIR}/cmake/talvsasConfigVersion.cmake
  DESTINATION ${TALV_CMAKE_PACKAGE_DIR} COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/consumer DESTINATION ${TALV_EXAMPLES_DIR} COMPONENT dev)

# The programs and what comes with them. The units and the udev rule name the installed programs.
install(TARGETS talvsas_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(FILES ${TALV_PACKAGING_DIR}/man/talvsas.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES ${TALV_COMPLETION_DIR}/talvsas DESTINATION ${TALV_BASH_COMPLETION_DIR}
  COMPONENT tools)
# The rule hands its events to systemd (merged /usr: /usr/bin/systemctl on every current Debian).
set(TALVSAS_SYSTEMCTL /usr/bin/systemctl CACHE FILEPATH "systemctl, as the udev rule runs it")
# The units and the rule are written at installation, for the prefix installed to (cmake --install
# --prefix P names P/bin/talvsas; DESTDIR is where they go, not what they name).
file(GLOB TALV_SYSTEMD_UNITS CONFIGURE_DEPENDS ${TALV_PACKAGING_DIR}/systemd/*.service.in
  ${TALV_PACKAGING_DIR}/systemd/*.timer.in)
set(TALV_UDEV_RULE ${TALV_PACKAGING_DIR}/udev/70-talvsas.rules.in)
install(CODE "
  set(TALV_INSTALL_TEMPLATES \"${TALV_SYSTEMD_UNITS}\")
  set(TALV_INSTALL_DESTINATION \"${TALVSAS_SYSTEMD_UNIT_DIR}\")
  set(TALV_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(TALV_SYSTEMCTL \"${TALVSAS_SYSTEMCTL}\")
  set(TALV_INSTALL_WORK \"${PROJECT_BINARY_DIR}/installed\")
  include(\"${TALV_PACKAGING_DIR}/install_templates.cmake\")
  set(TALV_INSTALL_TEMPLATES \"${TALV_UDEV_RULE}\")
  set(TALV_INSTALL_DESTINATION \"${TALVSAS_UDEV_RULES_DIR}\")
  include(\"${TALV_PACKAGING_DIR}/install_templates.cmake\")" COMPONENT tools)
install(FILES ${TALV_PACKAGING_DIR}/tmpfiles/talvsas.conf DESTINATION ${TALVSAS_TMPFILES_DIR} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/tools/talvsas/talvsas.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/talvsas
  COMPONENT tools)

if(TARGET talvsas_sim)
  install(TARGETS talvsas_sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
  install(FILES ${TALV_PACKAGING_DIR}/man/talvsas-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)
  install(FILES ${TALV_COMPLETION_DIR}/talvsas-sim DESTINATION ${TALV_BASH_COMPLETION_DIR}
    COMPONENT sim)
  file(GLOB TALV_EXAMPLE_TOPOLOGIES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.json)
  install(FILES ${TALV_EXAMPLE_TOPOLOGIES} DESTINATION ${TALV_EXAMPLES_DIR} COMPONENT sim)
endif()
