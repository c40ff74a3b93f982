# The release is the newest entry of debian/changelog, the one place it is
# written: the programs' --version, the man pages and the package all take
# it from there. Included before project(), which needs the version.
#
# Sets SBSPACER_VERSION (the numeric part, as project() takes it) and
# SBSPACER_RELEASE_DATE (YYYY-MM-DD, the entry's date, for the man pages).

set(SBSPACER_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog)
# A new entry must reconfigure the build.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SBSPACER_CHANGELOG})
file(STRINGS ${SBSPACER_CHANGELOG} sbspacer_changelog_lines)

# "sbspacer (1.1.0) unstable; urgency=medium": a revision or a suffix
# after the numbers (1.1.0+nmu1) is the package's, not the programs'.
list(GET sbspacer_changelog_lines 0 sbspacer_head)
if(NOT sbspacer_head MATCHES "^sbspacer \\(([0-9]+(\\.[0-9]+)*)[^)]*\\) ")
  message(FATAL_ERROR "debian/changelog does not begin with a sbspacer entry: ${sbspacer_head}")
endif()
set(SBSPACER_VERSION ${CMAKE_MATCH_1})

# The entry ends with " -- Name <address>  Thu, 24 Dec 2026 16:00:00 +0000".
set(sbspacer_trailer "")
foreach(line IN LISTS sbspacer_changelog_lines)
  if(line MATCHES "^ -- ")
    set(sbspacer_trailer "${line}")
    break()
  endif()
endforeach()
set(sbspacer_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT sbspacer_trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "debian/changelog: no date in the first entry's trailer line")
endif()
list(FIND sbspacer_months ${CMAKE_MATCH_2} sbspacer_month)
if(sbspacer_month LESS 0)
  message(FATAL_ERROR "debian/changelog: unknown month ${CMAKE_MATCH_2}")
endif()
math(EXPR sbspacer_month "${sbspacer_month} + 1")
string(LENGTH "${CMAKE_MATCH_1}" sbspacer_day_digits)
set(sbspacer_day ${CMAKE_MATCH_1})
if(sbspacer_day_digits EQUAL 1)
  set(sbspacer_day 0${sbspacer_day})
endif()
if(sbspacer_month LESS 10)
  set(sbspacer_month 0${sbspacer_month})
endif()
set(SBSPACER_RELEASE_DATE ${CMAKE_MATCH_3}-${sbspacer_month}-${sbspacer_day})
