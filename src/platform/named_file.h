// Reading a whole file named by a path: a configuration read once, a file
// of /proc.
#pragma once

#include <string>

namespace sbspacer {

// Reads the file at `path` whole into `bytes`. Returns 0, or the errno of
// the call that failed (then `bytes` holds whatever was read).
int read_named_file(const std::string& path, std::string& bytes);

}  // namespace sbspacer
