// Plain lines on standard output and standard error, for the programs'
// answers to their command lines and for their diagnostics.
#pragma once

#include <string_view>

namespace sbspacer {

// Writes the bytes whole. Returns false when the stream refused them: a
// caller that has nothing else to report says so in its exit status.
bool write_standard_output(std::string_view bytes);
bool write_standard_error(std::string_view bytes);

// Whether the stream goes to the systemd journal (the stream that
// JOURNAL_STREAM names), which puts the program's name before each line
// itself.
bool standard_output_is_journal();
bool standard_error_is_journal();

}  // namespace sbspacer
