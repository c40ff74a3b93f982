// Output kept in memory: what an interpreter prints while the run may not
// wait on its standard output, shown once it may.
#pragma once

#include <string>

namespace sbspacer {

// A descriptor that takes every write at once and keeps the bytes; -1 when
// none can be made.
int open_output_capture();

// Everything written to it so far; the descriptor is closed.
std::string take_captured_output(int fd);

}  // namespace sbspacer
