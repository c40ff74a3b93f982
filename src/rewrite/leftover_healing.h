// What becomes of a whole leftover copy of a message, a padded copy under
// its scratch name (base.$$$) or a message moved aside (base.$M$), that a
// run finds where no rewrite of its own is under way: at the start of a
// run, after one that died, or when the rename of a rewrite finds the
// message's name taken by another program meanwhile.
//
// Whatever the leftover meets, it ends either removed or a message again,
// so that no leftover keeps an area stopped, no message is in the area
// twice and none comes back after it was deleted (message_identity.h says
// when two files are one message):
//
//   under base.MSG a version of    the one under the name stands (the newest
//   the same message               or the padded one); the leftover goes
//   the rewrite's rename was made  the padded copy took the name and was
//   (`renamed_since`)              deleted or moved since: that stands, and
//                                  the leftover goes
//   a version of it under another  the area was renumbered meanwhile: that
//   name in the area               one stands, the leftover goes
//   base.MSG free                  the leftover gets the name back
//   another file under base.MSG    the leftover gets a free message number,
//                                  one above the highest in the area
#pragma once

#include <string>
#include <string_view>

#include "interpreter/command_line.h"
#include "platform/files/files.h"
#include "rewrite/failure.h"

namespace sbspacer {

enum class LeftoverKind {
  kScratchCopy,  // given a name by the rename a rewrite makes
  kMovedAside,   // given a name back as a message moved aside is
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
  std::string line;    // for the run log: what was done, naming both files
};

// Removes the leftover or makes it a message again, as the table above
// says. Every failure is thrown at `site`; a leftover that is to be a
// message when no number is free is "File already exists" naming it.
HealedLeftover heal_leftover(Directory& directory, const Leftover& leftover,
                             CommandRunner& interpreter, FailureSite site);

}  // namespace sbspacer
