// A real terminal for the tests: a tmux server of the test's own (its
// socket in a scratch directory, so that tests run side by side), with one
// window of a given size running an interactive /bin/sh, typed at as a
// person would and read back row by row.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/programs.h"
#include "support/test_support.h"

extern char** environ;

namespace sbspacer::testing {

// The tmux program found on PATH; empty when there is none.
inline std::string tmux_program() {
  return program_on_path("tmux");
}

// What the line discipline of a terminal holds and how it is set.
struct LineDiscipline {
  bool readable = false;
  int queued_input = 0;  // bytes typed and not yet read
  bool canonical = false;
  bool echo = false;
  bool signals = false;  // Ctrl-C sends SIGINT
};

inline LineDiscipline line_discipline(const std::string& tty_path) {
  LineDiscipline state;
  int fd = open(tty_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return state;
  termios modes{};
  int queued = 0;
  if (tcgetattr(fd, &modes) == 0 && ioctl(fd, FIONREAD, &queued) == 0) {
    state.readable = true;
    state.queued_input = queued;
    state.canonical = (modes.c_lflag & ICANON) != 0;
    state.echo = (modes.c_lflag & ECHO) != 0;
    state.signals = (modes.c_lflag & ISIG) != 0;
  }
  close(fd);
  return state;
}

struct TmuxTerminal {
  TempDir scratch;  // the server's socket and configuration
  std::string program = tmux_program();
  int columns;
  int rows;

  // Starts the shell in `directory` with PS1 "$ " and the given NAME=value entries.
  TmuxTerminal(int width, int height, const std::string& directory,
               const std::vector<std::string>& environment)
      : columns(width), rows(height) {
    // No status line: the window's rows are all the pane's.
    write_file(scratch.file("tmux.conf"), "set -g status off\nset -g history-limit 100\n");
    std::string command = "exec env -u ENV PS1='$ '";
    for (const std::string& entry : environment) {
      std::size_t equals = entry.find('=');
      command += " " + entry.substr(0, equals) + "='" + entry.substr(equals + 1) + "'";
    }
    command += " /bin/sh";
    tmux({"-f", scratch.file("tmux.conf"), "new-session", "-d", "-s", "t", "-x",
          std::to_string(columns), "-y", std::to_string(rows), "-c", directory, command});
  }

  ~TmuxTerminal() { tmux({"kill-server"}); }

  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;

  // Runs a tmux command and returns what it printed. The server it may
  // start keeps every descriptor it inherits, so the output pipe is
  // close-on-exec: the server must not hold it open.
  std::string tmux(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {program, "-S", scratch.file("socket")});
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int error = spawn_program(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    std::string text;
    char buffer[4096];
    while (error == 0) {
      ssize_t got = read(output[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    close(output[0]);
    int status = 0;
    if (error == 0) waitpid(child, &status, 0);
    return text;
  }

  // The screen, one string per row, trailing blanks dropped.
  std::vector<std::string> screen() const {
    std::vector<std::string> lines;
    std::stringstream text(tmux({"capture-pane", "-p", "-t", "t"}));
    std::string line;
    while (std::getline(text, line)) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(line);
    }
    lines.resize(static_cast<std::size_t>(rows));
    return lines;
  }

  std::string screen_text() const {
    std::string text;
    for (const std::string& line : screen()) text += line + "\n";
    return text;
  }

  bool shows(const std::string& text) const {
    return screen_text().find(text) != std::string::npos;
  }

  // Typed literally, as characters.
  void type(const std::string& text) const { tmux({"send-keys", "-t", "t", "-l", text}); }

  // A key by tmux's name for it: "Enter", "C-c".
  void press(const std::string& key) const { tmux({"send-keys", "-t", "t", key}); }

  void type_line(const std::string& text) const {
    type(text);
    press("Enter");
  }

  std::string display(const std::string& format) const {
    std::string value = tmux({"display-message", "-p", "-t", "t", format});
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  bool cursor_visible() const { return display("#{cursor_flag}") == "1"; }
  int cursor_row() const { return std::atoi(display("#{cursor_y}").c_str()) + 1; }
  std::string tty() const { return display("#{pane_tty}"); }

  // The shell waits at a prompt on the cursor's row, with nothing typed.
  bool at_prompt() const {
    int row = cursor_row();
    return row >= 1 && row <= rows && screen()[static_cast<std::size_t>(row - 1)] == "$" &&
           display("#{cursor_x}") == "2";
  }
};

}  // namespace sbspacer::testing
