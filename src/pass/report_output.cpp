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

void to_progress_row(ReportOutput& out) {
  // After Ctrl-Z and fg the shell's lines stand below the old progress
  // row: the progress goes on below them, where the cursor now is.
  if (screen_resumed(out.screen)) out.progress_row = screen_cursor_row(out.screen);
  screen_move_to(out.screen, out.progress_row, 1);
}

void report_line(ReportOutput& out, std::string_view text) {
  log_line(out, text);
  screen_line(out, text);
}

}  // namespace sbspacer
