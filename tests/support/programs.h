// Finding the outside programs the tests drive (strace, tmux, the tosser,
// groff, dpkg, ...) on PATH, so that a test can skip, saying what is
// missing, where one is not installed.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace sbspacer::testing {

// The program's path from PATH, or "" when no directory there has it.
inline std::string program_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view directories = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = directories.find(':');
    std::string directory(directories.substr(0, colon));
    if (directory.empty()) directory = ".";
    std::string candidate = directory + "/" + std::string(name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return "";
    directories.remove_prefix(colon + 1);
  }
}

}  // namespace sbspacer::testing
