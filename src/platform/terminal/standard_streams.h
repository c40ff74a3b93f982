// Plain lines on standard output and standard error, for the programs'
// answers to their command lines and for their diagnostics.
#pragma once

#include <string_view>

namespace sbspacer {

// Writes the bytes whole. Returns false when the stream refused them: a
// caller that has nothing else to report says so in its exit status.
bool write_standard_output(std::string_view bytes);
bool write_standard_error(std::string_view bytes);

}  // namespace sbspacer
