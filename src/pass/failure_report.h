// The failure report that ends a run on any failure.
#pragma once

#include <string>

#include "failure/failure.h"
#include "pass/report_output.h"

namespace sbspacer {

// The file the report names, as DOS shows names (upper case, as the
// listing and the progress row show a message): "5.MSG", "5.$$$",
// "SBSPACER.LOG", "TEMP". Empty when the failure concerns no file of the
// directory (the directory itself, the screen, a command line), and for the
// texts that name their files themselves ("File already exists: ...",
// "Rename failed, padded message kept as ...") or cannot ("Bad file name").
std::string failure_named_file(const Failure& failure);

// "<message>[: <file>] in module SBSPACER at address SSSS:EEEE".
std::string failure_report_line(const Failure& failure);

// "<CR LF><message>[: <file>] in module SBSPACER at address SSSS:EEEE<CR LF>".
std::string failure_report_text(const Failure& failure);

// Writes the report on the screen (on standard error when standard output
// refuses it), then flushes and closes the run log,
// then on a terminal waits for a key, unless the run was stopped on request
// ("Break"). Nothing else is cleaned up and nothing is undone.
void report_failure(ReportOutput& out, const Failure& failure);

}  // namespace sbspacer
