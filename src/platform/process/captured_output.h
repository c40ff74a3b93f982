// Output kept in memory: what an interpreter prints while the run may not
// wait on its standard output, shown once it may.
#pragma once

#include <string>

namespace sbspacer {

// A descriptor that takes every write at once and keeps the bytes; -1 when
// none can be made. It is made once and kept open for the run: a capture
// per rename would cost two more system calls a rewritten message.
int open_output_capture();

// Everything written to it since it was last taken; it is left empty.
std::string take_captured_output(int fd);

}  // namespace sbspacer
