// Files that a run creates beside the mail, when the run is root's.
#pragma once

namespace sbspacer {

// Gives a file just created in the current directory the directory's owner
// and group when the process runs as root, as a replaced message keeps the
// message's: a trial run as root must not leave the run log or the listing
// to root, or every later run as the mail user fails on them. Anyone else
// keeps the file as created. Returns 0, or the errno of the failed call.
// A file system without owners or modes (FAT through FUSE, an SMB share)
// leaves the file as created: that is not a failure.
int give_new_file_to_directory_owner(int fd);

// Whether an errno of fchown or fchmod says the file system has no owners
// or modes at all: there is nothing to copy, and nothing lost.
bool is_not_supported_by_file_system(int error_number);

}  // namespace sbspacer
