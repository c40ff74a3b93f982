# Installing the man page and building the Debian package.
#
# Included from the top-level CMakeLists.txt after the programs and the tests
# are defined: install() needs the programs, and the package test needs its
# target to exist.

# The man page goes in compressed, as Debian has it (gzip -9n: no name, no
# time stamp, so that two builds give the same bytes). gzip is essential on
# Debian; without it the page is installed as it is.
set(SBSPACER_MAN_SOURCE ${PROJECT_SOURCE_DIR}/man/sbspacer.1)
set(SBSPACER_MAN_BUILD_DIR ${PROJECT_BINARY_DIR}/man)
find_program(SBSPACER_GZIP gzip)
if(SBSPACER_GZIP)
  set(SBSPACER_MAN_PAGE ${SBSPACER_MAN_BUILD_DIR}/sbspacer.1.gz)
  add_custom_command(
    OUTPUT ${SBSPACER_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SBSPACER_MAN_BUILD_DIR}
    COMMAND ${SBSPACER_GZIP} -9n -c ${SBSPACER_MAN_SOURCE} > ${SBSPACER_MAN_PAGE}
    DEPENDS ${SBSPACER_MAN_SOURCE}
    COMMENT "Compressing the man page"
    VERBATIM)
  add_custom_target(sbspacer_man_page ALL DEPENDS ${SBSPACER_MAN_PAGE})
  set(SBSPACER_MAN_SUFFIX .gz)
else()
  set(SBSPACER_MAN_PAGE ${SBSPACER_MAN_SOURCE})
  set(SBSPACER_MAN_SUFFIX "")
endif()
install(FILES ${SBSPACER_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# sbspacer-cmd is described in the same page; a link gives "man sbspacer-cmd"
# that page, as Debian wants for every program it installs.
file(MAKE_DIRECTORY ${SBSPACER_MAN_BUILD_DIR})
file(CREATE_LINK sbspacer.1${SBSPACER_MAN_SUFFIX}
     ${SBSPACER_MAN_BUILD_DIR}/sbspacer-cmd.1${SBSPACER_MAN_SUFFIX} SYMBOLIC)
install(FILES ${SBSPACER_MAN_BUILD_DIR}/sbspacer-cmd.1${SBSPACER_MAN_SUFFIX}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package.
set(SBSPACER_PACKAGE_MAINTAINER "SBSPACER developers <sbspacer@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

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
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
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
    SBSPACER_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}")
  if(TARGET sbspacer_man_page)
    add_dependencies(install_test sbspacer_man_page)
  endif()
endif()
