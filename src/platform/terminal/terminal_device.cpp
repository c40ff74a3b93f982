#include "platform/terminal/terminal_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <string>

#include "platform/byte_writes.h"

namespace sbspacer {
namespace {

// A key struck in reflex as the report appears falls in the pause and is
// discarded: the answer must be meant.
constexpr int kPauseBeforeKeyMilliseconds = 750;

bool same_terminal(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return false;
  return S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

// The terminal behind `output_fd` opened anew with `flags`; -1 when its
// name does not lead to that very terminal.
int open_same_terminal(int output_fd, int flags) {
  char name[PATH_MAX];
  if (ttyname_r(output_fd, name, sizeof name) != 0) return -1;
  int fd = -1;
  do {
    fd = open(name, flags | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (!same_terminal(fd, output_fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when this process may change the terminal's modes and read from it
// without being stopped: its process group is the terminal's foreground.
bool in_foreground(int fd) {
  return tcgetpgrp(fd) == getpgrp();
}

// Sleeps for the milliseconds, a signal notwithstanding.
void pause_milliseconds(int milliseconds) {
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Sets the modes, leaving the earlier ones in `saved`.
bool change_modes(int fd, termios& saved, tcflag_t local_off, tcflag_t input_off, cc_t minimum) {
  if (tcgetattr(fd, &saved) != 0) return false;
  termios changed = saved;
  changed.c_lflag &= ~local_off;
  changed.c_iflag &= ~input_off;
  changed.c_cc[VMIN] = minimum;
  changed.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &changed) == 0;
}

// Reads a run of digits at `at`, moving past it; nothing when there is none.
std::optional<int> read_number(std::string_view input, std::size_t& at) {
  std::size_t start = at;
  int value = 0;
  while (at < input.size() && input[at] >= '0' && input[at] <= '9') {
    if (value < 100000) value = value * 10 + (input[at] - '0');
    ++at;
  }
  if (at == start) return std::nullopt;
  return value;
}

std::optional<CursorPosition> read_answer(int answer_fd) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMilliseconds);
  std::string input;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd wanted{answer_fd, POLLIN, 0};
    int ready = poll(&wanted, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[64];
    ssize_t got = read(answer_fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return std::nullopt;
    input.append(buffer, static_cast<std::size_t>(got));
    if (auto position = parse_cursor_report(input)) return position;
  }
}

}  // namespace

TerminalSize terminal_size(int fd) {
  TerminalSize size;
  struct winsize window {};
  // A terminal that does not know its size says 0 by 0.
  if (ioctl(fd, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
    size.columns = window.ws_col;
    size.rows = window.ws_row;
  }
  return size;
}

int open_answer_channel(int output_fd, bool& owned) {
  owned = false;
  if (isatty(STDIN_FILENO) == 1 && same_terminal(STDIN_FILENO, output_fd)) return STDIN_FILENO;
  int fd = open_same_terminal(output_fd, O_RDONLY);
  owned = fd >= 0;
  return fd;
}

void close_answer_channel(int fd, bool owned) {
  if (owned && fd >= 0) close(fd);
}

int open_quick_writer(int output_fd) {
  return open_same_terminal(output_fd, O_WRONLY | O_NONBLOCK);
}

void close_quick_writer(int fd) {
  if (fd >= 0) close(fd);
}

std::optional<CursorPosition> parse_cursor_report(std::string_view input) {
  for (std::size_t start = input.find("\x1b["); start != std::string_view::npos;
       start = input.find("\x1b[", start + 1)) {
    std::size_t at = start + 2;
    std::optional<int> row = read_number(input, at);
    if (!row || at >= input.size() || input[at] != ';') continue;
    ++at;
    std::optional<int> column = read_number(input, at);
    if (!column || at >= input.size() || input[at] != 'R') continue;
    if (*row < 1 || *column < 1) continue;
    return CursorPosition{*row, *column};
  }
  return std::nullopt;
}

std::optional<CursorPosition> ask_cursor_position(int answer_fd, int output_fd) {
  if (answer_fd < 0 || !in_foreground(answer_fd)) return std::nullopt;
  termios saved{};
  if (!change_modes(answer_fd, saved, ICANON | ECHO, 0, 0)) return std::nullopt;
  tcflush(answer_fd, TCIFLUSH);
  std::optional<CursorPosition> position;
  if (write_all_bytes(output_fd, "\x1b[6n") == 0) position = read_answer(answer_fd);
  tcsetattr(answer_fd, TCSANOW, &saved);
  return position;
}

KeyboardModes keys_without_echo(int input_fd) {
  KeyboardModes modes;
  if (!in_foreground(input_fd)) return modes;
  modes.changed = change_modes(input_fd, modes.saved, ICANON | ECHO | ISIG | IEXTEN, IXON, 1);
  return modes;
}

void wait_for_key_press(int input_fd) {
  pause_milliseconds(kPauseBeforeKeyMilliseconds);
  tcflush(input_fd, TCIFLUSH);
  char key = 0;
  while (read(input_fd, &key, 1) < 0 && errno == EINTR) {
  }
}

void restore_keyboard(int input_fd, const KeyboardModes& modes) {
  if (modes.changed) tcsetattr(input_fd, TCSAFLUSH, &modes.saved);
}

}  // namespace sbspacer
