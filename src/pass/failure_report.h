// The failure report that ends a run on any failure.
#pragma once

#include <string>

#include "pass/report_output.h"
#include "platform/failure.h"

namespace sbspacer {

// "<CR LF><message> in module SBSPACER at address SSSS:EEEE<CR LF>".
std::string failure_report_text(const Failure& failure);

// Writes the report on the screen, then flushes and closes the run log,
// then on a terminal waits for a key, unless the run was stopped on request
// ("Break"). Nothing else is cleaned up and nothing is undone.
void report_failure(ReportOutput& out, const Failure& failure);

}  // namespace sbspacer
