// An open directory stream, closed when the handle goes.
#pragma once

#include <dirent.h>

namespace sbspacer {

struct DirectoryHandle {
  DIR* directory = nullptr;
  explicit DirectoryHandle(DIR* opened) : directory(opened) {}
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  ~DirectoryHandle() {
    if (directory != nullptr) closedir(directory);
  }
};

}  // namespace sbspacer
