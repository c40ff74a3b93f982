// The text screen: standard output seen as rows and columns.
//
// Output that is not a terminal gets the same texts as bytes, each line end
// as CR LF; the wrap rule still starts a text that does not fit on a new
// line, but nothing is split inside a text and moving the cursor does nothing.
#pragma once

#include <string_view>

namespace sbspacer {

struct Screen {
  int fd = 1;
  bool console = false;  // standard output is a terminal
  int columns = 80;
  int rows = 25;  // the last row is never scrolled and never written
  int row = 1;    // our own record of the cursor, counted from 1
  int column = 1;
};

Screen open_screen();

// Prints the text at the cursor; a text longer than the room left on the
// row starts at column 1 of the next row, unless the cursor is in column 1.
void screen_print(Screen& screen, std::string_view text);

// Moves the cursor to column 1 of the next row.
void screen_new_line(Screen& screen);

void screen_move_to(Screen& screen, int row, int column);

int screen_cursor_row(const Screen& screen);

// Writes bytes as they are, for the failure report; errors are ignored,
// since the run is already ending on a failure.
void screen_write_unchecked(Screen& screen, std::string_view bytes);

// After the failure report on a terminal: "Hit any key to return to
// system", a short pause, keys typed ahead discarded, one key read without
// echo. Does nothing unless standard input and output are both terminals.
void screen_wait_for_key(Screen& screen);

// Around a command line: the interpreter may print and move the cursor.
void screen_before_command(Screen& screen);
void screen_after_command(Screen& screen);

// Puts back every terminal setting the program changed.
void close_screen(Screen& screen);

}  // namespace sbspacer
