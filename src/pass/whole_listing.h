// Whether the listing the interpreter wrote can be taken for the area: a
// listing cut short (a disk that filled while it was written, a directory
// the interpreter could not read, an interpreter killed half way) would
// pass for an area with fewer messages, or none, and the run would end as
// if it had done its work.
#pragma once

#include <string_view>

#include "interpreter/command_line.h"

namespace sbspacer {

// Throws "Incomplete listing" at the listing's step (kWriteListing) unless
// the interpreter ended with status 0 and the listing file `dos_name` is
// whole (closing_lines.h). It is read through once for that, before any
// message is touched; a listing that is not there fails at its open
// (kOpenListing) first, whatever the interpreter's status.
void check_listing_is_whole(Directory& directory, const CommandEnd& interpreter_end,
                            std::string_view dos_name);

}  // namespace sbspacer
