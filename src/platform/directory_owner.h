// Files that a run creates beside the mail, when the run is root's.
#pragma once

namespace sbspacer {

// Gives a file just created in the current directory the directory's owner
// and group when the process runs as root, as a replaced message keeps the
// message's: a trial run as root must not leave the run log or the listing
// to root, or every later run as the mail user fails on them. Anyone else
// keeps the file as created. Returns 0, or the errno of the failed call.
int give_new_file_to_directory_owner(int fd);

}  // namespace sbspacer
