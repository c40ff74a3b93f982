// For in-process tests of code that works in the current directory, as the
// program does: the test's scratch directory is current for the object's life.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace sbspacer::testing {

struct InDirectory {
  std::string previous;
  explicit InDirectory(const std::string& path) {
    char buffer[4096];
    previous = getcwd(buffer, sizeof buffer);
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(previous.c_str()), 0); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
};

}  // namespace sbspacer::testing
