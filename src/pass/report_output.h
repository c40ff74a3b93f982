// Report output: how the run's texts reach the run log and the screen.
// Only the failure report (failure_report.h) writes them any other way.
// The screen also shows what an interpreter prints while it runs
// (command_line.h) and the bytes with which the platform takes the
// terminal and gives it back (screen.h).
#pragma once

#include <string_view>

#include "pass/run_log.h"
#include "platform/terminal/screen.h"

namespace sbspacer {

struct ReportOutput {
  RunLog log;
  Screen screen;
  int progress_row = 1;
};

// The text and CR LF, to the run log. A safe point when it completes a
// block of the log: a stop request ends the run here with "Break".
void log_line(ReportOutput& out, std::string_view text);

// The text at the cursor, then the cursor to column 1 of the next row.
void screen_line(ReportOutput& out, std::string_view text);

// The text at the cursor, which stays after it.
void screen_text(ReportOutput& out, std::string_view text);

// The cursor to column 1 of the progress row; after a stop and continue
// the progress row is the cursor's row.
void to_progress_row(ReportOutput& out);

// The text on the progress row, as to_progress_row and screen_text do,
// in one step: on a terminal a newer one may replace it before it shows.
void progress_line(ReportOutput& out, std::string_view text);

// Both places, the run log first.
void report_line(ReportOutput& out, std::string_view text);

}  // namespace sbspacer
