# What "cmake --install" puts under the prefix: the man pages, the
# documentation and examples, and the systemd units. The Debian package is
# built from the same install by debian/rules (dh with its CMake build system).
#
# Included from the top-level CMakeLists.txt after the programs and the tests
# are defined: install() needs the programs, and the install test needs its
# target to exist.

# The pages carry the release and its date from debian/changelog.
foreach(page sbspacer.1 sbspacer-areas.1 sbspacer-cmd.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# share/doc/sbspacer: the licence, the changelog, the README and the
# examples that the README and the man pages refer to.
set(SBSPACER_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/sbspacer)
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${PROJECT_SOURCE_DIR}/debian/changelog
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${SBSPACER_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/logrotate.conf
              ${PROJECT_SOURCE_DIR}/packaging/sbspacer-areas.conf
        DESTINATION ${SBSPACER_DOC_DIR}/examples)

# The timer that runs sbspacer-areas for a mail user, and its service. The
# Debian package sets the directory where its systemd looks (absolute).
set(SBSPACER_SYSTEMD_UNIT_DIR lib/systemd/system
    CACHE STRING "Where the systemd units go: under the install prefix, or absolute")
# The service names sbspacer-areas where the install puts it, so it is
# written at install time, when the prefix is known.
install(CODE "
  set(SBSPACER_UNIT_SOURCE \"${PROJECT_SOURCE_DIR}/packaging/sbspacer-areas@.service.in\")
  set(SBSPACER_UNIT_WORK_DIR \"${PROJECT_BINARY_DIR}/systemd\")
  set(SBSPACER_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(SBSPACER_INSTALL_UNITDIR \"${SBSPACER_SYSTEMD_UNIT_DIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/SbspacerUnit.cmake\")
")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sbspacer-areas@.timer
        DESTINATION ${SBSPACER_SYSTEMD_UNIT_DIR})

# The install test runs cmake --install on this build.
if(TARGET install_test)
  target_compile_definitions(install_test PRIVATE
    SBSPACER_BUILD_DIR="${PROJECT_BINARY_DIR}"
    SBSPACER_VERSION="${PROJECT_VERSION}"
    SBSPACER_RELEASE_DATE="${SBSPACER_RELEASE_DATE}"
    SBSPACER_CMAKE_COMMAND="${CMAKE_COMMAND}")
endif()
