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

// Deletes the entry that answers to the DOS name when it is still this
// open file, a leftover of a run's own: what the run made (a padded copy
// given its message's mode, a message it moved aside) is not refused as
// read-only, only the directory's permission decides. False, deleting
// nothing, when the name now leads to another file or to none; a call
// that fails is a failure, as a delete's.
bool delete_own_leftover(Directory& directory, std::string_view dos_name, const OpenFile& file);

}  // namespace sbspacer
