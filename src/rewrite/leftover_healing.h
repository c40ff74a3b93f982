// What becomes of a whole leftover copy of a message, a padded copy under
// its scratch name (base.$$$) or a message moved aside (base.$M$), that a
// run finds where no rewrite of its own is under way: at the start of a
// run, after one that died, or when the rename of a rewrite finds the
// message's name taken by another program meanwhile.
//
// A leftover may be the last copy of a message. It is removed only where
// what it holds is kept under a message's name; anything else, however
// alike, is made a message again, since a duplicate can be deleted by
// the sysop and a lost text never comes back (message_identity.h). The
// table of what is found beside each kind and what is done is
// rewrite_states.h's kLeftoverRows; in short:
//
//   a placeholder of the run's own  it goes, under a leftover's name or a
//                                   message's (one the look comes upon)
//   a *.MSG holds the same text     the leftover goes: base.MSG looked at
//   (holds_same_text)               first, then the area's other messages
//                                   (renumbered meanwhile)
//   a message moved aside with no   the rewrite's rename was made: its padded
//   scratch copy beside it          copy took the name and was deleted or
//   (`renamed_since`)               moved since; that stands, and it goes
//   base.MSG free                   the leftover gets the name back
//   another file under base.MSG     the leftover gets a free message number,
//                                   one above the highest in the area; one
//                                   taken meanwhile (the tosser) is passed
//                                   over for the next
//
// A file swapped out is removed only beside its text; otherwise it is left
// as another program's file under a scratch name is. A pair, a message
// moved aside with its scratch copy beside it, is taken apart in that
// order: the file aside first gets a name (or is found kept), and only
// then does the copy, which then holds a text kept under a name, go. What
// a leftover was read as is what goes: never another file that took its
// name since. Every removal has its line in the run log.
#pragma once

#include <string>
#include <string_view>

#include "failure/failure.h"
#include "interpreter/command_line.h"
#include "platform/files/files.h"

namespace sbspacer {

enum class LeftoverKind {
  kScratchCopy,  // given a name by the rename a rewrite makes
  kMovedAside,   // given a name back as a message moved aside is
  kSwappedOut,   // the file read of an exchange, under the scratch name
};

struct Leftover {
  std::string_view base_name;  // of the message it is a copy of
  LeftoverKind kind;
  std::string_view entry;  // its name in the directory
  const OpenFile& file;    // the leftover, open
  std::string_view text;   // its bytes: a whole message
  bool renamed_since = false;
};

struct HealedLeftover {
  bool named = false;  // a message again, under its name or a free number
  std::string line;    // for the run log: what was done, naming both files;
                       // empty when the leftover's name led to another file
                       // by the time it was to go, and nothing was done
};

// Removes the leftover or makes it a message again, as the table above
// says. Every failure is thrown at `site`; a leftover that is to be a
// message when no number is free (the area holds 99999999) is "File
// already exists" naming it, and stays.
HealedLeftover heal_leftover(Directory& directory, const Leftover& leftover,
                             CommandRunner& interpreter, FailureSite site);

}  // namespace sbspacer
