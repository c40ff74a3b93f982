#include "pass/report_output.h"

namespace sbspacer {

void log_line(ReportOutput& out, std::string_view text) {
  write_log_line(out.log, text);
}

void screen_line(ReportOutput& out, std::string_view text) {
  screen_print(out.screen, text);
  screen_new_line(out.screen);
}

void screen_text(ReportOutput& out, std::string_view text) {
  screen_print(out.screen, text);
}

namespace {

// After Ctrl-Z and fg the shell's lines stand below the old progress
// row: the progress goes on below them, where the cursor now is.
int current_progress_row(ReportOutput& out) {
  if (screen_resumed(out.screen)) out.progress_row = screen_cursor_row(out.screen);
  return out.progress_row;
}

}  // namespace

void to_progress_row(ReportOutput& out) {
  screen_move_to(out.screen, current_progress_row(out), 1);
}

void progress_line(ReportOutput& out, std::string_view text) {
  screen_show_progress(out.screen, current_progress_row(out), text);
}

void report_line(ReportOutput& out, std::string_view text) {
  log_line(out, text);
  screen_line(out, text);
}

}  // namespace sbspacer
