// Running the program in a real terminal from the tests: a shell in tmux
// whose `sbs` runs the program, and the screen rows expected of it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/mail_dir.h"
#include "support/test_support.h"
#include "support/tmux_terminal.h"

namespace sbspacer::testing {

struct Size {
  int columns;
  int rows;
};

inline std::string size_name(const Size& size) {
  return std::to_string(size.columns) + "x" + std::to_string(size.rows);
}

inline void PrintTo(const Size& size, std::ostream* out) {
  *out << size_name(size);
}

// A line as it stands on the screen: in pieces of the screen's width.
inline std::vector<std::string> rows_of(const std::string& line, int columns) {
  std::vector<std::string> rows;
  std::size_t width = static_cast<std::size_t>(columns);
  for (std::size_t at = 0; at == 0 || at < line.size(); at += width) {
    rows.push_back(line.substr(at, width));
  }
  return rows;
}

inline std::vector<std::string> rows_of(const std::vector<std::string>& lines, int columns) {
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    for (std::string& row : rows_of(line, columns)) rows.push_back(std::move(row));
  }
  return rows;
}

// Shell words that leave the shell's process id in tools/pid. The file
// appears whole, by a rename: a look between the shell's create and its
// write would otherwise read an empty file, process id 0.
inline const std::string kRecordPid =
    "echo $$ > \"$TOOLS/pid.new\"; mv \"$TOOLS/pid.new\" \"$TOOLS/pid\"";

// A mail directory, the tools beside it, and a shell in a terminal of the
// given size whose `sbs` runs the program, leaving its process id in
// tools/pid and its exit status in tools/status.
struct TerminalRun {
  TempDir mail;
  TempDir tools;
  std::unique_ptr<TmuxTerminal> terminal;

  void start(Size size, const std::vector<std::string>& environment = {}) {
    // The trap keeps the wrapper waiting through a Ctrl-C; the program
    // itself starts with the signals at their default action, or ignored.
    write_script("sbs",
                 "trap : INT QUIT\n"
                 "if [ \"$1\" = ignoring ]; then trap '' INT QUIT; fi\n"
                 "sh -c '" +
                     kRecordPid +
                     "; exec \"$SBSPACER\"'\n"
                     "echo $? > \"$TOOLS/status.new\"\n"
                     "mv \"$TOOLS/status.new\" \"$TOOLS/status\"\n");
    std::vector<std::string> entries = {"PATH=" + tools.path + ":/usr/bin:/bin",
                                        "TOOLS=" + tools.path, "SBSPACER=" + sbspacer_program()};
    entries.insert(entries.end(), environment.begin(), environment.end());
    terminal = std::make_unique<TmuxTerminal>(size.columns, size.rows, mail.path, entries);
    ASSERT_TRUE(eventually([&] { return terminal->at_prompt(); })) << terminal->screen_text();
  }

  void write_script(const std::string& name, const std::string& body) const {
    write_file(tools.file(name), "#!/bin/sh\n" + body);
    chmod(tools.file(name).c_str(), 0755);
  }

  // Types the command line and waits for the program to start.
  void run(const std::string& command_line = "sbs") const {
    unlink(tools.file("status").c_str());
    unlink(tools.file("pid").c_str());
    terminal->type_line(command_line);
    ASSERT_TRUE(eventually([&] { return file_exists(tools.file("pid")); }))
        << terminal->screen_text();
  }

  // The process id left in tools/pid by the command line run().
  pid_t pid() const { return std::atoi(read_file(tools.file("pid")).c_str()); }

  bool ended() const { return file_exists(tools.file("status")); }

  int exit_status() const { return std::atoi(read_file(tools.file("status")).c_str()); }

  // Where the waiting program stands, from /proc: the system call it is
  // blocked in, by number and first argument. Keys are typed against this
  // rather than against time, so none lands in the wrong stage of the wait.
  struct BlockedCall {
    long number;
    long first_argument;
  };
  std::optional<BlockedCall> blocked_call() const {
    if (!file_exists(tools.file("pid"))) return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid()) + "/syscall";
    if (!file_exists(path)) return std::nullopt;
    std::istringstream fields(read_file(path));
    BlockedCall call{};
    std::string argument;
    // "running" and a lone "-1" (not in a call) both fail here.
    if (!(fields >> call.number >> argument) || call.number < 0) return std::nullopt;
    call.first_argument = std::stol(argument, nullptr, 0);
    return call;
  }

  // In the pause before the key is read: keys typed now are discarded.
  bool pausing() const {
    const std::optional<BlockedCall> call = blocked_call();
    return call && (call->number == SYS_nanosleep || call->number == SYS_clock_nanosleep);
  }

  // Reading the keyboard: the next key typed is taken.
  bool reading_keyboard() const {
    const std::optional<BlockedCall> call = blocked_call();
    return call && call->number == SYS_read && call->first_argument == STDIN_FILENO;
  }

  // Waits for the end of the run and the shell's prompt after it.
  void wait_for_end() const {
    ASSERT_TRUE(eventually([&] { return ended() && terminal->at_prompt(); }))
        << terminal->screen_text();
  }

  // Screen rows with the elapsed seconds as "N".
  std::vector<std::string> screen() const {
    std::vector<std::string> rows = terminal->screen();
    for (std::string& row : rows) row = normalized(row);
    return rows;
  }
};

inline void append(std::vector<std::string>& to, const std::vector<std::string>& rows) {
  to.insert(to.end(), rows.begin(), rows.end());
}

inline std::vector<std::string> padded_to(std::vector<std::string> rows, int count) {
  rows.resize(static_cast<std::size_t>(count));
  return rows;
}

// The state letter of a process, from /proc: 'T' stopped, 't' stopped under a tracer.
inline char process_state(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  if (!file_exists(path)) return '?';
  const std::string stat = read_file(path);
  const std::size_t end = stat.rfind(") ");
  return end == std::string::npos ? '?' : stat[end + 2];
}

inline bool stopped(pid_t pid) {
  const char state = process_state(pid);
  return state == 'T' || state == 't';
}

// The program that strace (process `strace`) runs; -1 while there is none.
inline pid_t traced_program(pid_t strace) {
  const std::string children =
      "/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) + "/children";
  const pid_t program = file_exists(children) ? std::atoi(read_file(children).c_str()) : -1;
  return program > 0 ? program : -1;
}

// The entries of a directory that hold a message moved aside (NAME.$M$).
inline std::vector<std::string> names_moved_aside(const std::string& directory) {
  std::vector<std::string> aside;
  for (const std::string& name : directory_names(directory)) {
    const std::string end = name.size() > 4 ? name.substr(name.size() - 4) : "";
    if (end == ".$M$" || end == ".$m$") aside.push_back(name);
  }
  return aside;
}

// Every test in a terminal; skipped where there is no tmux.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tmux_program().empty()) GTEST_SKIP() << "tmux is not installed";
  }
};

}  // namespace sbspacer::testing
