// The whole run, from the first clock reading to the exit status.
#pragma once

namespace sbspacer {

// Runs the mail pass in the current directory. Returns the process's exit
// status: 0 after a normal end, 1 after the failure report.
int run_mail_pass();

}  // namespace sbspacer
