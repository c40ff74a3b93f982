// The text screen: standard output seen as rows and columns.
//
// On a terminal the screen is the terminal at its real size. Its last row
// stands for the last row of the 25-row screen the program was made for:
// it is never scrolled and never written, and the rows above it are the
// scrolling area. The cursor is hidden while the program runs.
//
// Output that is not a terminal gets the same texts as bytes, each line end
// as CR LF; the wrap rule still starts a text that does not fit on a new
// line, but nothing is split inside a text and moving the cursor does nothing.
// Nobody watches such output as it comes, so its texts are gathered and
// written in blocks: a progress line per message would otherwise cost a
// write per message. What is gathered goes out before anyone else can write
// to the same output (an interpreter, the failure report) and at the end.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace sbspacer {

struct Screen {
  int fd = 1;
  bool console = false;  // standard output is a terminal
  int columns = 80;
  int rows = 25;  // the last row is never scrolled and never written
  int row = 1;    // our own record of the cursor, counted from 1
  int column = 1;
  // Where the terminal's answers are read, -1 when nowhere; `owns_answer_fd`
  // when it was opened for the purpose and must be closed.
  int answer_fd = -1;
  bool owns_answer_fd = false;
  bool answers_position = false;  // the terminal told where its cursor was
  bool modes_changed = false;     // scrolling area and cursor to put back
  bool resumed = false;           // taken again after a stop, not yet told (screen_resumed)
  std::string gathered;           // not a terminal: bytes not yet written
  // A terminal: the same terminal opened to write without waiting, -1 when
  // it could not be; the bytes it has not taken yet, in order; and where
  // among them the newest progress update starts while none of it is
  // taken, so that a newer one may replace it (npos when there is none).
  int quick_fd = -1;
  std::string unsent;
  std::size_t progress_at = std::string::npos;
  std::chrono::steady_clock::time_point progress_offered{};  // when one last went out
};

// Never fails: a terminal that cannot be set up is written to as it is.
Screen open_screen();

// Prints the text at the cursor; a text longer than the room left on the
// row starts at column 1 of the next row, unless the cursor is in column 1.
void screen_print(Screen& screen, std::string_view text);

// Moves the cursor to column 1 of the next row.
void screen_new_line(Screen& screen);

void screen_move_to(Screen& screen, int row, int column);

// A progress update: the text at column 1 of `row`, the row's old text
// covered. On a terminal it is one write, and an update the terminal has
// not taken yet is replaced by the next, which shows the newer name on the
// same row: a slow terminal costs the run nothing. At most one a frame
// (40 ms) goes out, the rest wait, each replaced by the next; the one
// that waits goes out at the next output or screen_offer. Elsewhere it is
// the text printed at the cursor, every one of them in the output.
void screen_show_progress(Screen& screen, int row, std::string_view text);

int screen_cursor_row(const Screen& screen);

// Writes what was gathered, or on a terminal what it has not taken yet,
// waiting for it. A write that fails is the failure of the write of
// standard output; the bytes it held are dropped, as a failed write's are.
// While a message is away from its name (stops_held) nothing is written:
// it goes at the next output after.
void screen_flush(Screen& screen);

// As screen_flush, except that on a terminal only what it takes now goes:
// for a point where the screen should catch up but the run must not wait.
void screen_offer(Screen& screen);

// What an interpreter printed while it could not be let write to the
// screen itself, shown now as if it had: its line ends and characters.
void screen_show_output(Screen& screen, std::string_view bytes);

// Writes bytes as they are, after what was gathered, for the failure
// report: the run is already ending on a failure, so an error only makes
// it return false, for the report to go elsewhere.
bool screen_write_unchecked(Screen& screen, std::string_view bytes);

// After the failure report on a terminal: "Hit any key to return to
// system", a short pause, keys typed ahead discarded, one key read without
// echo. Does nothing unless standard input and output are both terminals.
void screen_wait_for_key(Screen& screen);

// After Ctrl-Z and fg the shell has written to the terminal: the screen,
// handed back before the stop, is taken again with the cursor where it now
// stands, at the first output after the continue. True once for each
// such stop, so that the caller can move what it placed by rows (the
// progress row) below what the shell wrote.
bool screen_resumed(Screen& screen);

// Around a command line: the interpreter may print and move the cursor. It
// gets the terminal as the user left it: whole screen scrolling, cursor
// shown. Afterwards the cursor's real position is taken up again. (What was
// gathered for output that is not a terminal is the caller's to flush first.)
void screen_before_command(Screen& screen);
void screen_after_command(Screen& screen);

// Writes what is still gathered and puts back every terminal setting the
// program changed. Never fails, and may be called more than once.
void close_screen(Screen& screen);

}  // namespace sbspacer
