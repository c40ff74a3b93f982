// The run as a job of the sysop's shell in a real terminal (tmux): a
// Ctrl-Z while a message is away from its name, and a terminal that takes
// its bytes slowly. Neither may keep a message away from its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/terminal_run.h"
#include "support/test_support.h"
#include "support/tmux_terminal.h"

namespace sbspacer::testing {
namespace {

const std::string kNeedsPadding =
    stored_message("AREA:TEST\rHello\r\rSEEN-BY: 1/2 3\r\x01PATH: 1/2\r");
const std::string kPadded = stored_message("AREA:TEST\rHello\r\rSEEN-BY: 1/2 3 \r\x01PATH: 1/2 \r");
const std::string kElapsed = "  Program took N seconds.";

// Lets a waiting reader of the FIFO go on; false when none came to it.
bool open_gate(const std::string& fifo) {
  int fd = -1;
  // A FIFO opens for writing without waiting only once its reader has it open.
  if (!eventually([&] {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        return fd >= 0;
      })) {
    return false;
  }
  const bool written = ::write(fd, "go\n", 3) == 3;
  ::close(fd);
  return written;
}

struct Output {
  const char* name;
  const char* command_line;  // typed at the shell
};

void PrintTo(const Output& output, std::ostream* out) {
  *out << output.name;
}

class CtrlZ : public TerminalTest, public ::testing::WithParamInterface<Output> {};

INSTANTIATE_TEST_SUITE_P(Terminal, CtrlZ,
                         ::testing::Values(Output{"OnTheScreen", "sbs"},
                                           Output{"ToAPipe", "sbs | cat > \"$TOOLS/output\""}),
                         [](const auto& param_info) { return param_info.param.name; });

// Ctrl-Z typed while the interpreter renames the first message's padded
// copy: the terminal stops the whole job, the interpreter too, but the
// program and the interpreter both wait until the message is back under
// its name, and only then is the program stopped. After fg the run ends
// as any other. The interpreter is held at its REN until the test lets it go.
TEST_P(CtrlZ, StopsOnlyOnceEveryMessageIsUnderItsName) {
  TerminalRun run;
  write_file(run.mail.file("a.msg"), kNeedsPadding);
  write_file(run.mail.file("b.msg"), kNeedsPadding);
  const std::string gate = run.tools.file("go");
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  const std::string interpreter =
      stand_in_interpreter(run.tools, "T='" + run.tools.path +
                                          "'\n"
                                          "case \"$2\" in REN*)\n"
                                          "  if [ ! -e \"$T/reached\" ]; then\n"
                                          "    : > \"$T/reached\"\n"
                                          "    read line < \"$T/go\"\n"
                                          "  fi ;;\n"
                                          "esac\n"
                                          "exec \"$REAL\" \"$@\"");
  std::vector<std::string> environment = {interpreter};
  if (kSanitizedBuild) environment.push_back(leak_checker_off());
  ASSERT_NO_FATAL_FAILURE(run.start({80, 25}, environment));
  ASSERT_NO_FATAL_FAILURE(run.run(GetParam().command_line));
  const pid_t program = run.pid();
  ASSERT_TRUE(eventually([&] {
    return file_exists(run.tools.file("reached")) && !file_exists(run.mail.file("a.msg"));
  })) << run.terminal->screen_text();

  run.terminal->press("C-z");
  // The shell has seen its job stop, the program has not stopped: a.msg is still aside.
  ASSERT_TRUE(eventually([&] { return run.terminal->shows("Stopped"); }))
      << run.terminal->screen_text();
  EXPECT_FALSE(stopped(program));
  EXPECT_EQ(names_moved_aside(run.mail.path).size(), 1u);

  ASSERT_TRUE(open_gate(gate));
  ASSERT_TRUE(eventually([&] { return stopped(program); })) << run.terminal->screen_text();
  EXPECT_EQ(read_file(run.mail.file("a.msg")), kPadded);
  EXPECT_EQ(read_file(run.mail.file("b.msg")), kNeedsPadding);
  EXPECT_EQ(names_moved_aside(run.mail.path), std::vector<std::string>{});

  ASSERT_TRUE(eventually([&] { return run.terminal->at_prompt(); })) << run.terminal->screen_text();
  run.terminal->type_line("fg");
  ASSERT_NO_FATAL_FAILURE(run.wait_for_end());
  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_EQ(read_file(run.mail.file("a.msg")), kPadded);
  EXPECT_EQ(read_file(run.mail.file("b.msg")), kPadded);
  const std::string summary = "  Processed 2 messages.  Rewrote 2 messages.";
  if (std::string(GetParam().name) == "ToAPipe") {
    EXPECT_NE(read_file(run.tools.file("output")).find(summary + "\r\n"), std::string::npos);
  } else {
    EXPECT_TRUE(run.terminal->shows(summary)) << run.terminal->screen_text();
    EXPECT_TRUE(run.terminal->cursor_visible());
  }
}

// The quoted strings of a line of strace's trace, in order.
std::vector<std::string> quoted_strings(const std::string& line) {
  std::vector<std::string> strings;
  static const std::regex string_pattern("\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), string_pattern);
       it != std::sregex_iterator(); ++it) {
    strings.push_back((*it)[1]);
  }
  return strings;
}

bool ends_aside(const std::string& name) {
  const std::string end = name.size() > 4 ? name.substr(name.size() - 4) : "";
  return end == ".$M$" || end == ".$m$";
}

// What a trace of the program's writes and renames shows.
struct WritesAndRenames {
  int moved_aside = 0;  // messages moved aside or swapped out, and taken back or deleted
  int terminal_writes_refused = 0;  // writes the full terminal took nothing of
  std::vector<std::string> writes_while_aside;
};

WritesAndRenames read_trace(const std::string& trace) {
  WritesAndRenames seen;
  std::set<std::string> aside;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    static const std::regex succeeded("\\)\\s+= 0$");
    const bool done = std::regex_search(line, succeeded);
    const std::vector<std::string> names = quoted_strings(line);
    if (line.find("write(") != std::string::npos && line.find("</dev/pts/") != std::string::npos) {
      if (!aside.empty()) seen.writes_while_aside.push_back(line);
      if (line.find("EAGAIN") != std::string::npos) ++seen.terminal_writes_refused;
    } else if (line.find("RENAME_EXCHANGE") != std::string::npos && done && names.size() >= 2) {
      // The file read swapped out under the scratch name: away from its
      // name until it is deleted there (or swapped back).
      if (!aside.erase(names[0])) {
        aside.insert(names[0]);
        ++seen.moved_aside;
      }
    } else if (line.find("rename") != std::string::npos && done && names.size() >= 2) {
      if (ends_aside(names[1])) {
        aside.insert(names[1]);
        ++seen.moved_aside;
      }
      aside.erase(names[0]);
    } else if (line.find("unlink") != std::string::npos && done && !names.empty()) {
      aside.erase(names[0]);
    }
  }
  return seen;
}

// Fills the terminal's queue with bytes that change nothing on its screen
// (NULs), until it takes not one more. The kernel passes what it queued on
// in the background and makes room again for a while: full means still
// full a moment later.
bool fill_terminal(const std::string& tty) {
  const int fd = ::open(tty.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string nothing(4096, '\0');
  bool full = false;
  for (int attempt = 0; attempt < 100 && !full; ++attempt) {
    while (::write(fd, nothing.data(), nothing.size()) > 0 || errno == EINTR) {
    }
    while (::write(fd, nothing.data(), 1) > 0 || errno == EINTR) {
    }
    if (errno != EAGAIN) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    full = ::write(fd, nothing.data(), 1) < 0 && errno == EAGAIN;
  }
  ::close(fd);
  return full;
}

// Starts the shell with the entries and runs the program under strace
// there, its writes and renames traced into tools/trace with `options`
// (tools/pid: strace's process id).
void start_traced(TerminalRun& run, std::vector<std::string> environment,
                  const std::string& options) {
  if (kSanitizedBuild) environment.push_back(leak_checker_off());
  ASSERT_NO_FATAL_FAILURE(run.start({80, 25}, environment));
  run.write_script("sbs-traced", "sh -c '" + kRecordPid + "; exec " + strace_program() +
                                     " -y -s 4096 -o \"$TOOLS/trace\""
                                     " -e trace=write,rename,renameat,renameat2,unlink,unlinkat " +
                                     options +
                                     " \"$SBSPACER\"'\n"
                                     "echo $? > \"$TOOLS/status.new\"\n"
                                     "mv \"$TOOLS/status.new\" \"$TOOLS/status\"\n");
  ASSERT_NO_FATAL_FAILURE(run.run("sbs-traced"));
}

// A terminal that does not take its bytes: once the first message is
// moved aside or swapped out (strace stops the program there), the tmux server is
// stopped and its terminal filled up. The run goes on at full speed:
// progress updates the terminal has not taken are replaced by newer ones,
// nothing is written to it while a message is aside, and only the closing
// texts wait for it. Once tmux goes on, its screen is a fast terminal's.
TEST_F(TerminalTest, ASlowTerminalHoldsNoMessage) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  constexpr int kMessages = 300;
  TerminalRun run;
  for (int i = 1; i <= kMessages; ++i) {
    write_file(run.mail.file(std::to_string(i) + ".msg"), kNeedsPadding);
  }
  ASSERT_NO_FATAL_FAILURE(start_traced(run, {}, "-e inject=renameat2:signal=SIGSTOP:when=1"));
  const pid_t strace = run.pid();
  pid_t program = -1;
  ASSERT_TRUE(eventually([&] {
    program = traced_program(strace);
    return program > 0 && stopped(program) &&
           read_file(run.tools.file("trace")).find("--- stopped by SIGSTOP ---") !=
               std::string::npos;
  })) << run.terminal->screen_text();
  const std::string tty = run.terminal->tty();
  const pid_t server = std::atoi(run.terminal->display("#{pid}").c_str());
  ASSERT_GT(server, 0);
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  // Whatever fails from here, tmux goes on again: its server must be able to end.
  struct GoOnAtTheEnd {
    pid_t server;
    ~GoOnAtTheEnd() { kill(server, SIGCONT); }
  } go_on{server};
  ASSERT_TRUE(eventually([&] { return stopped(server); }));
  ASSERT_TRUE(fill_terminal(tty));
  ASSERT_EQ(kill(program, SIGCONT), 0);
  // The pass is done once the program waits for the terminal to take its
  // closing texts (a poll between tries), with every message padded.
  const std::string waiting = "/proc/" + std::to_string(program) + "/wchan";
  const bool waited = eventually([&] {
    return run.ended() ||
           (file_exists(waiting) && read_file(waiting).find("poll") != std::string::npos);
  });
  ASSERT_FALSE(run.ended());
  for (int i = 1; i <= kMessages; ++i) {
    ASSERT_EQ(read_file(run.mail.file(std::to_string(i) + ".msg")), kPadded) << i;
  }
  ASSERT_EQ(kill(server, SIGCONT), 0);
  ASSERT_TRUE(waited);
  ASSERT_NO_FATAL_FAILURE(run.wait_for_end());

  EXPECT_EQ(run.exit_status(), 0);
  const std::string summary = "  Processed " + std::to_string(kMessages) + " messages.  Rewrote " +
                              std::to_string(kMessages) + " messages.";
  EXPECT_EQ(run.screen(),
            padded_to({"$ sbs-traced", "", kBanner, kCredit, "", summary, kElapsed, "$"}, 25));
  EXPECT_TRUE(run.terminal->cursor_visible());
  EXPECT_EQ(run.terminal->display("#{scroll_region_upper} #{scroll_region_lower}"), "0 24");

  const WritesAndRenames trace = read_trace(read_file(run.tools.file("trace")));
  EXPECT_EQ(trace.moved_aside, kMessages);
  EXPECT_GT(trace.terminal_writes_refused, 0) << "the terminal never filled up";
  EXPECT_EQ(trace.writes_while_aside, std::vector<std::string>{});
}

// What an interpreter prints during its REN, while the message is aside,
// is kept and shown once the message is back under its name: no byte
// reaches the terminal meanwhile, from the program or from the interpreter.
TEST_F(TerminalTest, WhatTheInterpreterPrintsDuringARenameWaitsForTheMessage) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TerminalRun run;
  write_file(run.mail.file("a.msg"), kNeedsPadding);
  const std::string interpreter = stand_in_interpreter(
      run.tools,
      "case \"$2\" in REN*) echo 'The interpreter says so.' ;; esac\nexec \"$REAL\" \"$@\"");
  ASSERT_NO_FATAL_FAILURE(start_traced(run, {interpreter}, "-f"));
  ASSERT_NO_FATAL_FAILURE(run.wait_for_end());

  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_EQ(read_file(run.mail.file("a.msg")), kPadded);
  // Shown where the interpreter would have printed it, after the progress
  // line, whose row the summary then covers.
  EXPECT_TRUE(run.terminal->shows("Rewrote 1 messages.ter says so."))
      << run.terminal->screen_text();
  const WritesAndRenames trace = read_trace(read_file(run.tools.file("trace")));
  EXPECT_EQ(trace.moved_aside, 1);
  EXPECT_EQ(trace.writes_while_aside, std::vector<std::string>{});
}

}  // namespace
}  // namespace sbspacer::testing
