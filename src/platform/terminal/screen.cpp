#include "platform/terminal/screen.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/byte_writes.h"
#include "platform/os_error.h"
#include "platform/process/stop_requests.h"
#include "platform/terminal/terminal_device.h"
#include "platform/terminal/terminal_suspend.h"

namespace sbspacer {
namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
// Setting the scrolling area homes the cursor; saving and restoring around
// it keeps the cursor where it was, even where its position is not known.
constexpr std::string_view kSaveCursor =
    "\x1b"
    "7";
constexpr std::string_view kRestoreCursor =
    "\x1b"
    "8";
constexpr std::string_view kWholeScreenScrolls = "\x1b[r";
// Output that is not a terminal is written in blocks of at most this size,
// unless one text alone is longer: a page, and some hundred progress lines.
constexpr std::size_t kBlockBytes = 4096;

// The last row of the scrolling area: the row above the screen's last.
int last_scrolling_row(const Screen& screen) {
  return screen.rows - 1;
}

std::string cursor_to(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::string scrolling_area(const Screen& screen) {
  return "\x1b[1;" + std::to_string(last_scrolling_row(screen)) + "r";
}

// On a terminal, wrapping and scrolling are done with explicit line ends
// rather than left to the terminal, whose behaviour at the last column
// differs between emulators. These append the bytes and move the record.

// Column 1 of the next row; on the last scrolling row the area scrolls up.
void render_line_end(Screen& screen, std::string& bytes) {
  bytes += "\r\n";
  screen.column = 1;
  if (screen.row < last_scrolling_row(screen)) ++screen.row;
}

// A character that would fall past the last column goes to the next row.
void render_character(Screen& screen, char c, std::string& bytes) {
  if (screen.column > screen.columns) render_line_end(screen, bytes);
  bytes += c;
  ++screen.column;
}

void render_text(Screen& screen, std::string_view text, std::string& bytes) {
  int room = std::max(screen.columns - screen.column + 1, 0);
  if (screen.column > 1 && text.size() > static_cast<std::size_t>(room)) {
    render_line_end(screen, bytes);
  }
  for (char c : text) render_character(screen, c, bytes);
}

// Bytes that bring their own CR and LF; the other bytes are characters.
void render_raw(Screen& screen, std::string_view raw, std::string& bytes) {
  for (char c : raw) {
    if (c == '\r') {
      bytes += '\r';
      screen.column = 1;
    } else if (c == '\n') {
      // A terminal may or may not add the CR itself; with it, both agree.
      render_line_end(screen, bytes);
    } else {
      render_character(screen, c, bytes);
    }
  }
}

void fail_on_write_error(int error) {
  if (error != 0) {
    throw_errno_error(error, OperationKind::kWrite, "standard output", FailedPart::kTerminal);
  }
}

constexpr std::size_t kNoProgress = std::string::npos;
// A progress update every 40 ms, 25 a second, as a display shows frames.
constexpr std::chrono::milliseconds kProgressFrame{40};

// How long a wait for a full terminal lasts before the bytes are offered
// again: a pseudo-terminal wakes a blocked writer only once it has passed
// on most of what it holds, seconds on a slow line, while it takes a
// few bytes again much sooner.
constexpr int kRetryMilliseconds = 10;

// Writes the bytes to the terminal without waiting for it, and with
// `wait` tries again until it has taken them all. `taken` counts what it
// took; returns the errno of a failed write.
int put_on_terminal(const Screen& screen, std::string_view bytes, bool wait, std::size_t& taken) {
  taken = 0;
  while (taken < bytes.size()) {
    ssize_t put = ::write(screen.quick_fd, bytes.data() + taken, bytes.size() - taken);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait) return 0;
      pollfd room{screen.quick_fd, POLLOUT, 0};
      (void)::poll(&room, 1, kRetryMilliseconds);
      continue;
    }
    if (put <= 0) return put < 0 ? errno : EIO;
    taken += static_cast<std::size_t>(put);
  }
  return 0;
}

// The bytes the terminal has not taken yet go, in order; with `wait`
// until the last is taken, else as far as the terminal takes them now.
// Nothing goes while a message is away from its name: a terminal that
// takes its time would keep it away as long. Returns the errno of a
// failed write; its bytes are dropped, as a failed write's are.
int send_unsent(Screen& screen, bool wait) {
  if (screen.unsent.empty() || stops_held()) return 0;
  std::size_t taken = screen.unsent.size();
  const int error = screen.quick_fd < 0 ? write_all_bytes(screen.fd, screen.unsent)
                                        : put_on_terminal(screen, screen.unsent, wait, taken);
  if (error != 0) taken = screen.unsent.size();
  screen.unsent.erase(0, taken);
  // A progress update the terminal has begun to take must be taken whole.
  if (screen.progress_at != kNoProgress) {
    screen.progress_at = taken > screen.progress_at ? kNoProgress : screen.progress_at - taken;
  }
  if (screen.unsent.empty()) screen.progress_at = kNoProgress;
  return error;
}

// Terminal bytes that must all be shown: they go after what is unsent,
// and the run waits for the terminal to take them.
void write_checked(Screen& screen, std::string_view bytes) {
  screen.progress_at = kNoProgress;
  screen.unsent += bytes;
  fail_on_write_error(send_unsent(screen, true));
}

// Whether they got out, or wait behind what a hold keeps back: the caller
// has no other use for a failure. Without an allocation when nothing is
// unsent: this also serves the report of running out of memory.
bool write_ignoring_errors(Screen& screen, std::string_view bytes) {
  const bool earlier_out = send_unsent(screen, true) == 0;
  if (screen.unsent.empty() && !stops_held()) {
    std::size_t taken = 0;
    return (screen.quick_fd < 0 ? write_all_bytes(screen.fd, bytes)
                                : put_on_terminal(screen, bytes, true, taken)) == 0;
  }
  screen.progress_at = kNoProgress;
  screen.unsent += bytes;
  return earlier_out;
}

// The newest progress update: it replaces one the terminal has not begun
// to take, which the newest covers on the same row, and goes as far as
// the terminal takes it now. The run never waits for a slow terminal here.
// It is offered at most once a frame: nobody reads names faster, and a
// line that takes fewer bytes a second than a frame's update never fills
// up, so that the closing texts need not wait for it either.
void write_progress(Screen& screen, std::string_view bytes) {
  if (screen.progress_at != kNoProgress) screen.unsent.erase(screen.progress_at);
  screen.progress_at = screen.unsent.size();
  screen.unsent += bytes;
  const auto now = std::chrono::steady_clock::now();
  if (now - screen.progress_offered < kProgressFrame) return;
  screen.progress_offered = now;
  fail_on_write_error(send_unsent(screen, false));
}

// Not a terminal: the bytes join what is gathered, a block at a time
// written out. Bytes keep their order, whatever the blocks' bounds.
void gather(Screen& screen, std::string_view bytes) {
  if (screen.gathered.size() + bytes.size() > kBlockBytes) screen_flush(screen);
  screen.gathered += bytes;
  if (screen.gathered.size() >= kBlockBytes) screen_flush(screen);
}

// Without an allocation: this also serves the report of running out of memory.
void flush_ignoring_errors(Screen& screen) {
  if (!screen.gathered.empty()) {
    (void)write_all_bytes(screen.fd, screen.gathered);
    screen.gathered.clear();
  }
  (void)send_unsent(screen, true);
}

// Once the terminal has failed to answer it is not asked again, and the
// record of the cursor stands.
std::optional<CursorPosition> ask_position(Screen& screen) {
  if (!screen.answers_position) return std::nullopt;
  std::optional<CursorPosition> position = ask_cursor_position(screen.answer_fd, screen.fd);
  screen.answers_position = position.has_value();
  return position;
}

// The scrolling area set, the cursor staying wherever it really is.
std::string area_keeping_cursor(const Screen& screen) {
  return std::string(kSaveCursor) + scrolling_area(screen) + std::string(kRestoreCursor);
}

// The scrolling area set and the cursor placed, which also ends any wait
// of the terminal's to wrap at the last column.
std::string area_with_cursor_at(Screen& screen, int row, int column) {
  screen.row = row;
  screen.column = std::clamp(column, 1, screen.columns);
  return scrolling_area(screen) + cursor_to(screen.row, screen.column);
}

std::string restore_bytes() {
  return std::string(kSaveCursor) + std::string(kWholeScreenScrolls) + std::string(kRestoreCursor) +
         std::string(kShowCursor);
}

std::string take_again_bytes(const Screen& screen) {
  return std::string(kHideCursor) + area_keeping_cursor(screen);
}

// While the program holds the terminal, Ctrl-Z hands it back first.
void hand_back_on_suspend(const Screen& screen) {
  set_suspend_bytes(screen.fd, restore_bytes(), take_again_bytes(screen));
}

// The cursor's real position taken up again, and the scrolling area set,
// after someone else has used the terminal.
void take_screen(Screen& screen) {
  write_checked(screen, kHideCursor);
  std::optional<CursorPosition> position = ask_position(screen);
  const int last = last_scrolling_row(screen);
  if (!position) {
    write_checked(screen, area_keeping_cursor(screen));
  } else if (position->row > last) {
    // Left on the last row: a line end while the whole screen still
    // scrolls takes what is there up out of the way.
    write_checked(screen, "\r\n" + area_with_cursor_at(screen, last, 1));
  } else {
    write_checked(screen, area_with_cursor_at(screen, position->row, position->column));
  }
}

// Before output: a stop and continue since the last output means the
// record of the cursor no longer holds.
void catch_up_after_suspend(Screen& screen) {
  if (!screen.console || !resumed_since_last_asked()) return;
  // An update not yet shown was for the row the shell has since written
  // over: the next one is placed anew.
  if (screen.progress_at != kNoProgress) screen.unsent.erase(screen.progress_at);
  screen.progress_at = kNoProgress;
  take_screen(screen);
  screen.resumed = true;
}

// A terminal that says it takes no control sequences (an editor's shell
// buffer, say) gets the texts as a file would.
bool dumb_terminal() {
  const char* name = std::getenv("TERM");
  return name != nullptr && std::string_view(name) == "dumb";
}

}  // namespace

Screen open_screen() {
  Screen screen;
  screen.console = ::isatty(screen.fd) == 1 && !dumb_terminal();
  if (!screen.console) return screen;
  TerminalSize size = terminal_size(screen.fd);
  if (size.rows < 2) {
    // One row leaves no scrolling area: the texts go out as to a file.
    screen.console = false;
    return screen;
  }
  screen.columns = size.columns;
  screen.rows = size.rows;
  screen.answer_fd = open_answer_channel(screen.fd, screen.owns_answer_fd);
  screen.answers_position = true;
  std::optional<CursorPosition> position = ask_position(screen);
  const int last = last_scrolling_row(screen);
  std::string bytes(kHideCursor);
  if (!position) {
    bytes += area_keeping_cursor(screen);
  } else if (position->row > last) {
    // Taken as the row above, with what is there scrolled up out of the way.
    bytes += scrolling_area(screen) + cursor_to(last, 1) + "\n";
    bytes += area_with_cursor_at(screen, last, position->column);
  } else {
    bytes += area_with_cursor_at(screen, position->row, position->column);
  }
  screen.modes_changed = true;
  write_ignoring_errors(screen, bytes);
  screen.quick_fd = open_quick_writer(screen.fd);
  hand_back_on_suspend(screen);
  return screen;
}

void screen_print(Screen& screen, std::string_view text) {
  catch_up_after_suspend(screen);
  if (screen.console) {
    std::string bytes;
    render_text(screen, text, bytes);
    write_checked(screen, bytes);
    return;
  }
  int room = screen.columns - screen.column + 1;
  if (room < 0) room = 0;
  if (screen.column > 1 && static_cast<int>(text.size()) > room) {
    gather(screen, "\r\n");
    gather(screen, text);
    screen.column = 1 + static_cast<int>(text.size());
    return;
  }
  gather(screen, text);
  screen.column += static_cast<int>(text.size());
}

void screen_new_line(Screen& screen) {
  catch_up_after_suspend(screen);
  if (screen.console) {
    std::string bytes;
    render_line_end(screen, bytes);
    write_checked(screen, bytes);
    return;
  }
  gather(screen, "\r\n");
  screen.column = 1;
}

void screen_move_to(Screen& screen, int row, int column) {
  // A file or pipe has no cursor to move.
  if (!screen.console) return;
  catch_up_after_suspend(screen);
  screen.row = std::clamp(row, 1, last_scrolling_row(screen));
  screen.column = std::clamp(column, 1, screen.columns);
  write_checked(screen, cursor_to(screen.row, screen.column));
}

void screen_show_progress(Screen& screen, int row, std::string_view text) {
  if (!screen.console) {
    screen_print(screen, text);
    return;
  }
  catch_up_after_suspend(screen);
  screen.row = std::clamp(row, 1, last_scrolling_row(screen));
  screen.column = 1;
  std::string bytes = cursor_to(screen.row, screen.column);
  render_text(screen, text, bytes);
  // A text that ran onto the next row may have scrolled the screen: that
  // must be shown, and is not replaced.
  if (screen.row == std::clamp(row, 1, last_scrolling_row(screen))) {
    write_progress(screen, bytes);
  } else {
    write_checked(screen, bytes);
  }
}

int screen_cursor_row(const Screen& screen) {
  return screen.row;
}

void screen_flush(Screen& screen) {
  if (screen.console) {
    fail_on_write_error(send_unsent(screen, true));
    return;
  }
  if (screen.gathered.empty() || stops_held()) return;
  int error = write_all_bytes(screen.fd, screen.gathered);
  // Written or not, they are done with: a block the output refused is not
  // offered again, and the failure report comes after it.
  screen.gathered.clear();
  fail_on_write_error(error);
}

void screen_offer(Screen& screen) {
  if (!screen.console) {
    screen_flush(screen);
    return;
  }
  fail_on_write_error(send_unsent(screen, false));
}

void screen_show_output(Screen& screen, std::string_view bytes) {
  if (bytes.empty()) return;
  if (!screen.console) {
    gather(screen, bytes);
    screen.column = 1;
    return;
  }
  std::string rendered;
  render_raw(screen, bytes, rendered);
  write_checked(screen, rendered);
}

bool screen_write_unchecked(Screen& screen, std::string_view bytes) {
  if (screen.console) {
    std::string rendered;
    render_raw(screen, bytes, rendered);
    return write_ignoring_errors(screen, rendered);
  }
  flush_ignoring_errors(screen);
  screen.column = 1;
  return write_ignoring_errors(screen, bytes);
}

void screen_wait_for_key(Screen& screen) {
  if (!screen.console || ::isatty(STDIN_FILENO) != 1) return;
  std::string bytes;
  render_raw(screen, "\r\n", bytes);
  render_text(screen, "Hit any key to return to system", bytes);
  // Echo is off before the prompt shows, so that a key typed at once leaves no trace.
  KeyboardModes modes = keys_without_echo(STDIN_FILENO);
  write_ignoring_errors(screen, bytes);
  if (modes.changed) wait_for_key_press(STDIN_FILENO);
  restore_keyboard(STDIN_FILENO, modes);
  bytes.clear();
  render_raw(screen, "\r\n", bytes);
  write_ignoring_errors(screen, bytes);
}

bool screen_resumed(Screen& screen) {
  catch_up_after_suspend(screen);
  bool resumed = screen.resumed;
  screen.resumed = false;
  return resumed;
}

void screen_before_command(Screen& screen) {
  if (!screen.console) return;
  // The interpreter holds the terminal now: a stop has nothing to hand back.
  set_suspend_bytes(screen.fd, "", "");
  write_checked(screen, restore_bytes());
}

void screen_after_command(Screen& screen) {
  if (!screen.console) return;
  // A stop while the interpreter ran: the shell may have written too.
  if (resumed_since_last_asked()) screen.resumed = true;
  take_screen(screen);
  hand_back_on_suspend(screen);
}

void close_screen(Screen& screen) {
  flush_ignoring_errors(screen);
  release_suspend();
  if (screen.modes_changed) {
    write_ignoring_errors(screen, restore_bytes());
    screen.modes_changed = false;
  }
  close_quick_writer(screen.quick_fd);
  screen.quick_fd = -1;
  close_answer_channel(screen.answer_fd, screen.owns_answer_fd);
  screen.answer_fd = -1;
  screen.owns_answer_fd = false;
  screen.answers_position = false;
}

}  // namespace sbspacer
