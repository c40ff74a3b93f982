// The answer to a command line: sbspacer reads no argument to do its job,
// so any argument is a mistake to refuse before anything is touched.
#pragma once

#include <span>

namespace sbspacer {

// For a start with arguments (argv without the program name): "--version"
// alone prints the version on standard output and gives 0; anything else
// writes the one-line usage on standard error and gives 2. No file is
// opened, created or looked at either way.
int answer_arguments(std::span<char* const> arguments);

}  // namespace sbspacer
