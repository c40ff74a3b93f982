// A lock that is the existence of a file, the way crashmail locks its
// configuration with "<configuration>.busy": whoever creates the file holds
// the lock, and removing it lets the lock go.
#pragma once

#include <cstdint>
#include <string>

namespace sbspacer {

struct BusyFile {
  std::string path;
  bool held = false;
  std::uint64_t device = 0;  // the file this process created, so that only
  std::uint64_t inode = 0;   // that one is ever removed
};

// Creates the file at `path`, empty, in one step that fails when any entry
// of that name exists (O_CREAT|O_EXCL): of two that try at once, one wins.
// Returns 0 when created (`lock` then holds it), EEXIST while another holds
// it, or the errno that kept it from being created.
int take_busy_file(const std::string& path, BusyFile& lock);

// Removes the file when it is still the one take_busy_file created (a
// sysop's UNLOCK and a tosser's new lock since are left alone).
void release_busy_file(BusyFile& lock);

}  // namespace sbspacer
