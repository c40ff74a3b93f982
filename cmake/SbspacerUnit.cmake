# Run by "cmake --install": installs a systemd unit whose ExecStart names the
# programs where this install puts them, which "--prefix" may change after
# the build was configured.
#
# In: SBSPACER_UNIT_SOURCE (the unit, with @SBSPACER_BINDIR@), SBSPACER_UNIT_WORK_DIR
# (in the build tree), SBSPACER_INSTALL_BINDIR and SBSPACER_INSTALL_UNITDIR (as
# configured: relative to the prefix, or absolute), and CMAKE_INSTALL_PREFIX,
# which the install sets.

function(sbspacer_under_prefix path out)
  if(IS_ABSOLUTE "${path}")
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${path}" PARENT_SCOPE)
  endif()
endfunction()

sbspacer_under_prefix("${SBSPACER_INSTALL_BINDIR}" SBSPACER_BINDIR)
sbspacer_under_prefix("${SBSPACER_INSTALL_UNITDIR}" sbspacer_unit_dir)

# A directory of its own for each destination: two installs from one build
# at the same time must not write each other's unit.
string(MD5 sbspacer_destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
get_filename_component(sbspacer_unit_name "${SBSPACER_UNIT_SOURCE}" NAME)
string(REGEX REPLACE "\\.in$" "" sbspacer_unit_name "${sbspacer_unit_name}")
set(sbspacer_unit "${SBSPACER_UNIT_WORK_DIR}/${sbspacer_destination}/${sbspacer_unit_name}")
configure_file("${SBSPACER_UNIT_SOURCE}" "${sbspacer_unit}" @ONLY)
# file(INSTALL) adds DESTDIR and lists the file in install_manifest.txt.
file(INSTALL DESTINATION "${sbspacer_unit_dir}" TYPE FILE FILES "${sbspacer_unit}")
