# Installing the man page and building the Debian package.
#
# Included from the top-level CMakeLists.txt after the programs and the tests
# are defined: install() needs the programs, and the package test needs its
# target to exist.

# The man pages go in compressed, as Debian has them (gzip -9n: no name, no
# time stamp, so that two builds give the same bytes), and so do the
# changelog and the README. gzip is essential on Debian; without it the
# files are installed as they are.
set(SBSPACER_MAN_BUILD_DIR ${PROJECT_BINARY_DIR}/man)
set(SBSPACER_DOC_BUILD_DIR ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${SBSPACER_MAN_BUILD_DIR} ${SBSPACER_DOC_BUILD_DIR})
find_program(SBSPACER_GZIP gzip)
set(SBSPACER_COMPRESSED_FILES "")

# Installs `source` into `destination` as `name`, compressed where gzip is.
function(sbspacer_install_compressed source destination name)
  if(SBSPACER_GZIP)
    get_filename_component(directory ${destination} NAME)
    set(compressed ${PROJECT_BINARY_DIR}/gz/${directory}/${name}.gz)
    add_custom_command(
      OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/gz/${directory}
      COMMAND ${SBSPACER_GZIP} -9n -c ${source} > ${compressed}
      DEPENDS ${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
    set(SBSPACER_COMPRESSED_FILES ${SBSPACER_COMPRESSED_FILES} ${compressed} PARENT_SCOPE)
    install(FILES ${compressed} DESTINATION ${destination})
  else()
    install(FILES ${source} DESTINATION ${destination} RENAME ${name})
  endif()
endfunction()

if(SBSPACER_GZIP)
  set(SBSPACER_MAN_SUFFIX .gz)
else()
  set(SBSPACER_MAN_SUFFIX "")
endif()
set(SBSPACER_MAN1 ${CMAKE_INSTALL_MANDIR}/man1)
sbspacer_install_compressed(${PROJECT_SOURCE_DIR}/man/sbspacer.1 ${SBSPACER_MAN1} sbspacer.1)
sbspacer_install_compressed(${PROJECT_SOURCE_DIR}/man/sbspacer-areas.1 ${SBSPACER_MAN1}
                            sbspacer-areas.1)

# sbspacer-cmd is described in sbspacer's page; a link gives "man
# sbspacer-cmd" that page, as Debian wants for every program it installs.
file(CREATE_LINK sbspacer.1${SBSPACER_MAN_SUFFIX}
     ${SBSPACER_MAN_BUILD_DIR}/sbspacer-cmd.1${SBSPACER_MAN_SUFFIX} SYMBOLIC)
install(FILES ${SBSPACER_MAN_BUILD_DIR}/sbspacer-cmd.1${SBSPACER_MAN_SUFFIX}
        DESTINATION ${SBSPACER_MAN1})

# The Debian package. Whoever builds a package to hand out puts their own
# name and address here (-DSBSPACER_PACKAGE_MAINTAINER="Name <address>").
set(SBSPACER_PACKAGE_MAINTAINER "SBSPACER developers <maintainers@sbspacer.org>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")

# /usr/share/doc/sbspacer: the licence, the changelog, the README and the
# examples that the README and the man pages refer to.
set(SBSPACER_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/sbspacer)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${SBSPACER_DOC_BUILD_DIR}/changelog
               @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${SBSPACER_DOC_DIR})
sbspacer_install_compressed(${SBSPACER_DOC_BUILD_DIR}/changelog ${SBSPACER_DOC_DIR} changelog)
sbspacer_install_compressed(${PROJECT_SOURCE_DIR}/README.md ${SBSPACER_DOC_DIR} README.md)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/logrotate.conf
              ${PROJECT_SOURCE_DIR}/packaging/sbspacer-areas.conf
        DESTINATION ${SBSPACER_DOC_DIR}/examples)
add_custom_target(sbspacer_compressed_files ALL DEPENDS ${SBSPACER_COMPRESSED_FILES})

# The timer that runs sbspacer-areas for a mail user, and its service.
set(SBSPACER_SYSTEMD_UNIT_DIR lib/systemd/system
    CACHE STRING "Where the systemd units go, under the install prefix")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sbspacer-areas@.service
              ${PROJECT_SOURCE_DIR}/packaging/sbspacer-areas@.timer
        DESTINATION ${SBSPACER_SYSTEMD_UNIT_DIR})

# The reasoned exception for lintian (the static sbspacer-cmd).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME sbspacer)


set(CPACK_PACKAGE_NAME sbspacer)
set(CPACK_PACKAGE_VENDOR "SBSPACER developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SBSPACER_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pad the SEEN-BY lines of stored FidoNet echomail")
# One line per paragraph line; an empty line separates paragraphs.
set(CPACK_PACKAGE_DESCRIPTION
    "SBSPACER is run in a FidoNet mail directory of stored messages (*.MSG
files, one message each). It makes every line of each message's SEEN-BY
block, the SEEN-BY lines and the ^APATH line of echomail, end with a
space, as some tosser software expects, and rewrites only the messages
that needed it.

A message is replaced through a complete, synced scratch copy, so it is
never lost; messages with nothing to pad are only read. Each run is
reported on the screen and in the run log sbspacer.log.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME sbspacer)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# No Debian revision: the package is built by the project itself, a
# native package whose changelog is changelog.gz.
# FidoNet software is filed under "mail" in Debian, as the crashmail tosser is.
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SBSPACER_PACKAGE_MAINTAINER})
# Dependencies as dpkg-shlibdeps finds them in the binaries, never written by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_GENERATOR DEB)
# "make package_source": the tree as in git, without build trees.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/scratch/" "\\.swp$")
include(CPack)

# The package test runs cmake --install and cpack on this build.
if(TARGET install_test)
  target_compile_definitions(install_test PRIVATE
    SBSPACER_BUILD_DIR="${PROJECT_BINARY_DIR}"
    SBSPACER_VERSION="${PROJECT_VERSION}"
    SBSPACER_CMAKE_COMMAND="${CMAKE_COMMAND}"
    SBSPACER_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}"
    SBSPACER_STATIC_INTERPRETER=$<NOT:$<BOOL:${SBSPACER_SANITIZE}>>)
  add_dependencies(install_test sbspacer_compressed_files)
endif()
