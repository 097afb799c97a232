# Part of cmake --install (install(CODE) in install.cmake): the systemd units and the udev rule,
# written for the prefix being installed to. In: TALV_INSTALL_TEMPLATES (the *.in files),
# TALV_INSTALL_DESTINATION (absolute, or relative to the prefix), TALV_INSTALL_BINDIR (the same),
# TALV_SYSTEMCTL, TALV_INSTALL_WORK (a folder of the build tree for the written files).
if(IS_ABSOLUTE "${TALV_INSTALL_BINDIR}")
  set(TALV_BINDIR "${TALV_INSTALL_BINDIR}")
else()
  set(TALV_BINDIR "${CMAKE_INSTALL_PREFIX}/${TALV_INSTALL_BINDIR}")
endif()
if(IS_ABSOLUTE "${TALV_INSTALL_DESTINATION}")
  set(talv_destination "${TALV_INSTALL_DESTINATION}")
else()
  set(talv_destination "${CMAKE_INSTALL_PREFIX}/${TALV_INSTALL_DESTINATION}")
endif()
foreach(talv_template ${TALV_INSTALL_TEMPLATES})
  get_filename_component(talv_name "${talv_template}" NAME)
  string(REGEX REPLACE "[.]in$" "" talv_name "${talv_name}")
  configure_file("${talv_template}" "${TALV_INSTALL_WORK}/${talv_name}" @ONLY)
  file(INSTALL "${TALV_INSTALL_WORK}/${talv_name}" DESTINATION "${talv_destination}")
endforeach()
