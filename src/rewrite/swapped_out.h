// The file read of a rewrite that was killed once its exchange was made
// (rewrite_states.h, kLeftoverSwappedOut): the message as it was, under
// its scratch name base.$$$, beside its padded copy under base.MSG.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files/files.h"

namespace sbspacer {

// Removes `scratch` (the entry base.$$$, holding `text`) when base.MSG
// holds, byte for byte, `text` padded: all it holds is kept under the
// message's name. Returns the run log's line saying so; none, touching
// nothing, otherwise.
std::optional<std::string> remove_swapped_out(Directory& directory, std::string_view base_name,
                                              const OpenFile& scratch, std::string_view text);

}  // namespace sbspacer
