// When a leftover copy of a message (a scratch copy, a message moved
// aside) may go: only where what it holds is kept under a message's name.
// A copy is never removed because it looks like another message: two
// messages may share their header (the parts of a split message, a robot's
// reports written in one second, netmail from software that writes no
// MSGID) and one MSGID may stand on two texts (an edit, a resend). Such a
// copy is kept, and its MSGID is only named to the sysop.
#pragma once

#include <optional>
#include <string_view>

#include "rewrite/message_names.h"

namespace sbspacer {

// Whether `kept` holds all that `leftover` holds: byte for byte the same
// text once both are padded (the padding's spaces are this program's),
// apart from the header's bytes after its identifying first 164 (times
// read, reply links, the attribute word: readers and tossers change them).
// Texts shorter than the header must be the same once padded.
bool holds_same_text(std::string_view kept, std::string_view leftover);

// The value of the message's first ^AMSGID: kludge line, blanks around it
// taken off: the bytes after "MSGID:" up to the line's CR (or the NUL that
// ends the message). A kludge line starts the body or follows a CR (an LF
// after that CR is skipped). None when there is no such line or its value
// is empty.
std::optional<std::string_view> message_id_of(std::string_view message);

}  // namespace sbspacer
