// Another program writing a message in place while a run holds a read
// lease on it: its open waits in the lease, and the test goes on once it
// does.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>

#include "support/test_support.h"
#include "support/tmux_terminal.h"

namespace sbspacer::testing {

// Whether the kernel is breaking a lease on the file with this inode for
// an open that waits for it.
inline bool lease_breaking(ino_t inode) {
  std::istringstream locks(read_file("/proc/locks"));
  const std::string file = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find(" BREAKING ") != std::string::npos && line.find(file) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Another program writing a file in place. Its open waits while the run
// holds a lease on the file, so it runs beside the held run; this returns
// once it stands in that open (or is done, where no lease held it), and
// it is done once the run lets the file go.
inline std::future<bool> write_in_place_later(const std::string& path, const std::string& bytes,
                                              off_t offset, bool truncate) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::async([] { return false; });
  std::future<bool> writer = std::async(std::launch::async, [=] {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    if (fd < 0) return false;
    const bool written =
        pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && written;
  });
  eventually([&] {
    return writer.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
           lease_breaking(info.st_ino);
  });
  return writer;
}

}  // namespace sbspacer::testing
