// Where the program's own files are: the bundled interpreter sits beside the
// executable, so any install prefix works.
#pragma once

#include <string>

namespace sbspacer {

// The bundled interpreter's path, beside the running executable.
std::string bundled_interpreter_path();

}  // namespace sbspacer
