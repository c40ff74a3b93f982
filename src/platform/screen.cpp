/*
 * Treats the screen as a plain stream of bytes and keeps a column count, just enough to decide
 * when a text starts on a new line. Printing and line ends share a writer that throws when a write
 * fails. The unchecked path gives up silently instead, so that showing a failure cannot raise
 * another.
 */
#include "platform/screen.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/failure.h"

namespace sbspacer {
namespace {

void write_checked(const Screen& screen, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(screen.fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      throw_errno_failure(errno, OperationKind::kWrite, FailureSite::kWriteScreen,
                          "standard output");
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

Screen open_screen() {
  Screen screen;
  screen.console = ::isatty(screen.fd) == 1;
  return screen;
}

void screen_print(Screen& screen, std::string_view text) {
  int room = screen.columns - screen.column + 1;
  // A text wider than the row, printed from column 1, leaves the column past the edge: 100 bytes
  // give column 101 and a room of -20. Without the clamp even an empty text would then start a new
  // line.
  if (room < 0) room = 0;
  if (screen.column > 1 && static_cast<int>(text.size()) > room) screen_new_line(screen);
  write_checked(screen, text);
  screen.column += static_cast<int>(text.size());
}

void screen_new_line(Screen& screen) {
  write_checked(screen, "\r\n");
  screen.column = 1;
}

void screen_move_to(Screen& screen, int row, int column) {
  // A file or pipe has no cursor to move.
  (void)screen;
  (void)row;
  (void)column;
}

int screen_cursor_row(const Screen& screen) { return screen.row; }

void screen_write_unchecked(Screen& screen, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(screen.fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  // The bytes are not measured: the next text counts as starting at column 1, so it gets no line
  // end before it.
  screen.column = 1;
}

void screen_wait_for_key(Screen& screen) { (void)screen; }

void screen_before_command(Screen& screen) { (void)screen; }

void screen_after_command(Screen& screen) { (void)screen; }

void close_screen(Screen& screen) { (void)screen; }

}  // namespace sbspacer
