// Clearing away a file the run made itself, once a failure leaves it of no use.
#pragma once

#include <string_view>

#include "platform/files/files.h"

namespace sbspacer {

// Removes the entry that answers to the DOS name when it is still this
// open file, which the run created. Best effort and silent, for the clean-up
// after a failure that is being reported already: another file under the
// name, or a call that fails, leaves the entry as it is. Returns whether
// the entry was removed.
bool remove_own_file(Directory& directory, std::string_view dos_name,
                     const OpenFile& file) noexcept;

}  // namespace sbspacer
