// When two stored messages are versions of one message: the rule behind
// every decision about a leftover copy (a scratch copy, a message moved
// aside) that meets a message, so that a copy is never kept beside the
// message it already is, nor removed beside another one.
//
// FidoNet gives a message its identity in its ^AMSGID: kludge line, the
// one dupe checkers go by; a mail reader setting a flag, a tosser counting
// a read or linking a reply leaves it as it is. A message without one is
// known by what its header says of it: from, to, subject and the date it
// was written, the header's first 164 bytes. The attribute word, the
// counters and the reply links after them may differ between versions.
#pragma once

#include <optional>
#include <string_view>

#include "rewrite/message_names.h"

namespace sbspacer {

// The value of the message's first ^AMSGID: kludge line, blanks around it
// taken off: the bytes after "MSGID:" up to the line's CR (or the NUL that
// ends the message). A kludge line starts the body or follows a CR (an LF
// after that CR is skipped). None when there is no such line or its value
// is empty.
std::optional<std::string_view> message_id_of(std::string_view message);

// Versions of one message: their MSGIDs agree; where either has none,
// their first 164 header bytes agree (a text shorter than that is no
// version of anything but itself).
bool are_versions_of_one_message(std::string_view a, std::string_view b);

}  // namespace sbspacer
