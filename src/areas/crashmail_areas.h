// The message areas that a crashmail configuration (crashmail.prefs) keeps
// in *.msg directories: the areas sbspacer-areas pads when asked to take
// them from there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sbspacer {

// The directories of the configuration's echomail areas in the MSG
// messagebase, in the order of their lines:
//
//   AREA <tag> <aka> MSG <path>
//
// Words are separated by blanks or tabs; a word that starts with a double
// quote runs to the next double quote (or the end of the line), and any
// bytes after that quote up to the next blank are dropped. Keywords and the
// messagebase name are matched ignoring case, as crashmail matches them.
// Left out, as crashmail never tosses echomail into them: areas without a
// messagebase (pass-through), other messagebases (JAM), the templates
// DEFAULT and DEFAULT_<groups>, areas marked UNCONFIRMED, and NETMAIL and
// LOCALAREA areas, whose messages carry no SEEN-BY lines. Comment lines
// (a first word starting with ";") and every other keyword are skipped.
std::vector<std::string> crashmail_msg_area_directories(std::string_view prefs);

}  // namespace sbspacer
