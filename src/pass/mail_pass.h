// The whole run, from the first clock reading to the exit status.
#pragma once

#include <optional>
#include <string>

namespace sbspacer {

// Runs the mail pass in the current directory, its command lines through
// `outside_interpreter`, or through the built-in interpreter when none.
// Returns the process's exit status: 0 after a normal end, 1 after the
// failure report.
int run_mail_pass(std::optional<std::string> outside_interpreter);

}  // namespace sbspacer
