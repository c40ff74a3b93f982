// The terminal behind standard output, as a device: its size, its answer
// to where the cursor is, a key press, and writes to it.
#pragma once

#include <termios.h>

#include <optional>
#include <string_view>

namespace sbspacer {

struct TerminalSize {
  int columns = 80;
  int rows = 25;
};

// The terminal's real size; 80 columns and 25 rows when it cannot be read.
TerminalSize terminal_size(int fd);

// A descriptor that reads from the same terminal as `output_fd`: standard
// input when it is that terminal, else the terminal opened anew (`owned`
// set), else -1.
int open_answer_channel(int output_fd, bool& owned);
void close_answer_channel(int fd, bool owned);

// The terminal behind `output_fd` opened anew to write without waiting
// (O_NONBLOCK on a descriptor of its own, so that nobody else sharing the
// terminal is changed); -1 when it cannot be.
int open_quick_writer(int output_fd);
void close_quick_writer(int fd);

struct CursorPosition {
  int row;  // counted from 1
  int column;
};

// How long the terminal gets to answer. Long enough for a remote session;
// a terminal that does not answer costs this once, as it is not asked again.
inline constexpr int kAnswerTimeoutMilliseconds = 500;

// The first whole "ESC [ row ; column R" in the input.
std::optional<CursorPosition> parse_cursor_report(std::string_view input);

// Asks the terminal where its cursor is: the question goes to `output_fd`
// and the answer is read from `answer_fd`, without echo. Keys typed ahead
// are discarded first, so that a late answer to an earlier question is not
// taken for this one. Nothing when no answer comes in time, or when the
// program is not in the terminal's foreground.
std::optional<CursorPosition> ask_cursor_position(int answer_fd, int output_fd);

// The terminal's modes while waiting for a key: no echo, so that nothing
// typed leaves a trace, and Ctrl-C just a key. `changed` is false where the
// modes could not be set, and then there is no key to wait for.
struct KeyboardModes {
  bool changed = false;
  termios saved{};
};

KeyboardModes keys_without_echo(int input_fd);

// Pauses a moment, discards keys typed ahead and waits for one key press.
void wait_for_key_press(int input_fd);

// Puts back the modes as they were before, along with any rest of a key
// that sends several bytes.
void restore_keyboard(int input_fd, const KeyboardModes& modes);

}  // namespace sbspacer
