// The program on a real terminal: tmux runs an interactive shell, the tests
// type the command as a person would and read the screen back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/terminal_run.h"
#include "support/test_support.h"
#include "support/tmux_terminal.h"
#include "support/watching_interpreter.h"

namespace sbspacer::testing {
namespace {

const std::string kNeedsPadding =
    stored_message("AREA:TEST\rHello\r\rSEEN-BY: 1/2 3\r\x01PATH: 1/2\r");
const std::string kPadded = stored_message("AREA:TEST\rHello\r\rSEEN-BY: 1/2 3 \r\x01PATH: 1/2 \r");
const std::string kNoSeenBy = stored_message("Hi there\r\x01Via 1/2\r");
const std::string kElapsed = "  Program took N seconds.";

void write_three_messages(const TempDir& mail) {
  write_file(mail.file("a.msg"), kNeedsPadding);
  write_file(mail.file("b.msg"), kNeedsPadding);
  write_file(mail.file("c.msg"), kNoSeenBy);
}

class TerminalSizes : public TerminalTest, public ::testing::WithParamInterface<Size> {};

INSTANTIATE_TEST_SUITE_P(Terminal, TerminalSizes,
                         ::testing::Values(Size{80, 25}, Size{100, 30}, Size{40, 20}),
                         [](const auto& param_info) { return size_name(param_info.param); });

TEST_P(TerminalSizes, SummaryStandsWhereTheSearchWasShown) {
  const Size size = GetParam();
  TerminalRun run;
  write_three_messages(run.mail);
  ASSERT_NO_FATAL_FAILURE(run.start(size));
  ASSERT_NO_FATAL_FAILURE(run.run());
  ASSERT_NO_FATAL_FAILURE(run.wait_for_end());

  EXPECT_EQ(run.exit_status(), 0);
  std::vector<std::string> expected = {"$ sbs"};
  append(expected, rows_of({"", kBanner, kCredit, "",
                            "  Processed 3 messages.  Rewrote 2 messages.", kElapsed, "$"},
                           size.columns));
  EXPECT_EQ(run.screen(), padded_to(expected, size.rows));
  EXPECT_TRUE(run.terminal->cursor_visible());
  EXPECT_EQ(read_file(run.mail.file("a.msg")), kPadded);
  EXPECT_EQ(read_file(run.mail.file("b.msg")), kPadded);
  EXPECT_EQ(read_file(run.mail.file("c.msg")), kNoSeenBy);
}

TEST_P(TerminalSizes, NoMessageFiles) {
  const Size size = GetParam();
  TerminalRun run;
  ASSERT_NO_FATAL_FAILURE(run.start(size));
  ASSERT_NO_FATAL_FAILURE(run.run());
  ASSERT_NO_FATAL_FAILURE(run.wait_for_end());

  const std::string looking = "  Looking for *.MSG files...";
  const std::string none = "  No *.MSG files in this Drive/Directory!";
  std::vector<std::string> lines = {"", kBanner, kCredit, ""};
  // The second text goes on the same row when it fits there, else on the next.
  if (looking.size() + none.size() <= static_cast<std::size_t>(size.columns)) {
    lines.push_back(looking + none);
  } else {
    lines.push_back(looking);
    lines.push_back(none);
  }
  append(lines,
         {"  Do you have SBSPACER in your Mail directory?", "End of SBSPACER", kElapsed, "$"});
  std::vector<std::string> expected = {"$ sbs"};
  append(expected, rows_of(lines, size.columns));
  EXPECT_EQ(run.screen(), padded_to(expected, size.rows));
}

// Where the cursor stands when the run starts, set up by a script that
// runs just before the program.
struct StartCase {
  std::string name;
  Size size;
  bool on_last_row;  // else four rows above it
};

void PrintTo(const StartCase& start, std::ostream* out) {
  *out << start.name << " " << size_name(start.size);
}

class StartNearTheBottom : public TerminalTest, public ::testing::WithParamInterface<StartCase> {};

INSTANTIATE_TEST_SUITE_P(Terminal, StartNearTheBottom,
                         ::testing::Values(StartCase{"OnTheLastRow", {80, 25}, true},
                                           StartCase{"OnTheLastRow", {100, 30}, true},
                                           StartCase{"AboveTheLastRow", {80, 25}, false},
                                           StartCase{"AboveTheLastRow", {100, 30}, false}),
                         [](const auto& param_info) {
                           return param_info.param.name + size_name(param_info.param.size);
                         });

TEST_P(StartNearTheBottom, LastRowIsNeverScrolledOrWritten) {
  const StartCase& start = GetParam();
  const int rows = start.size.rows;
  TerminalRun run;
  write_three_messages(run.mail);
  ASSERT_NO_FATAL_FAILURE(run.start(start.size));
  // The screen cleared, "LAST" on the last row; numbered lines above it
  // with the cursor left after "LAST", or the cursor four rows up.
  const std::string clear = "printf '\\033[H\\033[2J'\n";
  if (start.on_last_row) {
    run.write_script("fill", clear + "seq 1 " + std::to_string(rows - 1) + "\nprintf LAST\n");
  } else {
    run.write_script("fill", clear + "printf '\\033[" + std::to_string(rows) + ";1HLAST\\033[" +
                                 std::to_string(rows - 4) + ";1H'\n");
  }
  ASSERT_NO_FATAL_FAILURE(run.run("fill; sbs"));
  ASSERT_NO_FATAL_FAILURE(run.wait_for_end());

  std::vector<std::string> expected;
  if (start.on_last_row) {
    // The area scrolled once before the first line, then once per line.
    for (int number = 8; number <= rows - 1; ++number) expected.push_back(std::to_string(number));
  } else {
    expected.resize(static_cast<std::size_t>(rows - 8));
  }
  append(expected, {"", kBanner, kCredit, "", "  Processed 3 messages.  Rewrote 2 messages.",
                    kElapsed, "$", "LAST"});
  EXPECT_EQ(run.screen(), expected);
  EXPECT_EQ(run.terminal->cursor_row(), rows - 1);
  EXPECT_EQ(read_file(run.mail.file("b.msg")), kPadded);
}

class FailureSizes : public TerminalTest, public ::testing::WithParamInterface<Size> {};

INSTANTIATE_TEST_SUITE_P(Terminal, FailureSizes, ::testing::Values(Size{80, 25}, Size{100, 30}),
                         [](const auto& param_info) { return size_name(param_info.param); });

// A long name shown, then a short one over it; the run fails on the
// short one, a directory, and waits for a key. A key typed at once, during
// the pause, does not count.
TEST_P(FailureSizes, ProgressRowThenFailureAnsweredByOneKey) {
  const Size size = GetParam();
  TerminalRun run;
  write_file(run.mail.file("aaaaaaaa.msg"), kNeedsPadding);
  ASSERT_EQ(mkdir(run.mail.file("b.msg").c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(run.start(size));
  const std::string tty = run.terminal->tty();
  ASSERT_NO_FATAL_FAILURE(run.run());

  ASSERT_TRUE(eventually([&] { return run.terminal->shows("Hit any key to return to system"); }))
      << run.terminal->screen_text();
  ASSERT_TRUE(eventually([&] { return run.pausing(); })) << run.terminal->screen_text();
  run.terminal->type("x");
  // Typed ahead: it waits in the terminal, then is discarded.
  ASSERT_TRUE(eventually([&] { return line_discipline(tty).queued_input > 0 || run.ended(); }));
  ASSERT_TRUE(eventually([&] { return line_discipline(tty).queued_input == 0 || run.ended(); }));
  LineDiscipline waiting = line_discipline(tty);
  EXPECT_FALSE(run.ended()) << "the key typed during the pause ended the wait";
  EXPECT_FALSE(waiting.echo);
  EXPECT_FALSE(waiting.canonical);
  EXPECT_FALSE(waiting.signals);
  ASSERT_TRUE(eventually([&] { return run.reading_keyboard(); }));
  run.terminal->type("y");
  ASSERT_NO_FATAL_FAILURE(run.wait_for_end());

  EXPECT_EQ(run.exit_status(), 1);
  std::vector<std::string> rows = run.screen();
  ASSERT_GE(rows.size(), 10u);
  EXPECT_EQ(rows[5], "  Processing file: B.MSG");
  EXPECT_TRUE(std::regex_match(
      rows[6], std::regex("Path/File access error: B.MSG in module SBSPACER at address "
                          "[0-9A-F]{4}:[0-9A-F]{4}")))
      << rows[6];
  rows[6] = "FAILURE";
  // Neither key left a trace: no echo, and the shell got neither.
  EXPECT_EQ(rows, padded_to({"$ sbs", "", kBanner, kCredit, "", "  Processing file: B.MSG",
                             "FAILURE", "", "Hit any key to return to system", "$"},
                            size.rows));
  EXPECT_TRUE(run.terminal->cursor_visible());
  EXPECT_EQ(read_file(run.mail.file("aaaaaaaa.msg")), kPadded);
}

class AfterTheRun : public TerminalTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Terminal, AfterTheRun, ::testing::Values(false, true),
                         [](const auto& param_info) {
                           return param_info.param ? "Failure" : "NormalEnd";
                         });

TEST_P(AfterTheRun, TerminalWorksAsBefore) {
  const bool failing = GetParam();
  TerminalRun run;
  write_file(run.mail.file("a.msg"), kNeedsPadding);
  if (failing) {
    ASSERT_EQ(mkdir(run.mail.file("b.msg").c_str(), 0755), 0);
  }
  ASSERT_NO_FATAL_FAILURE(run.start({80, 25}));
  auto prompt_after = [&](const std::string& file) {
    return eventually([&] { return file_exists(file) && run.terminal->at_prompt(); });
  };
  run.terminal->type_line("stty -g > $TOOLS/before");
  ASSERT_TRUE(prompt_after(run.tools.file("before")));
  ASSERT_NO_FATAL_FAILURE(run.run());
  if (failing) {
    ASSERT_TRUE(eventually([&] { return run.terminal->shows("Hit any key"); }));
    ASSERT_TRUE(eventually([&] { return run.reading_keyboard(); })) << run.terminal->screen_text();
    run.terminal->press("Enter");
  }
  ASSERT_NO_FATAL_FAILURE(run.wait_for_end());
  EXPECT_EQ(run.exit_status(), failing ? 1 : 0);
  EXPECT_TRUE(run.terminal->cursor_visible());
  run.terminal->type_line("stty -g > $TOOLS/after");
  ASSERT_TRUE(prompt_after(run.tools.file("after")));
  EXPECT_EQ(read_file(run.tools.file("after")), read_file(run.tools.file("before")));

  // The whole screen scrolls again, the last row with it.
  run.terminal->type_line("seq 40");
  ASSERT_TRUE(
      eventually([&] { return run.terminal->at_prompt() && run.terminal->cursor_row() == 25; }));
  std::vector<std::string> expected;
  for (int number = 17; number <= 40; ++number) expected.push_back(std::to_string(number));
  expected.push_back("$");
  EXPECT_EQ(run.screen(), expected);
  // What is typed shows.
  run.terminal->type("echo typed");
  EXPECT_TRUE(eventually([&] { return run.terminal->screen()[24] == "$ echo typed"; }));
  run.terminal->press("Enter");
  EXPECT_TRUE(eventually([&] { return run.terminal->at_prompt() && run.screen()[23] == "typed"; }));
}

TEST_F(TerminalTest, CtrlCDuringTheRunHasNoEffect) {
  TerminalRun run;
  write_file(run.mail.file("a.msg"), kNeedsPadding);
  write_file(run.mail.file("b.msg"), kNoSeenBy);
  write_file(run.tools.file("hold"), "");
  ASSERT_NO_FATAL_FAILURE(
      run.start({80, 25}, {stand_in_interpreter(run.tools, kWatchingInterpreter)}));
  ASSERT_NO_FATAL_FAILURE(run.run());
  ASSERT_TRUE(eventually([&] { return file_exists(run.tools.file("in-ren")); }));
  run.terminal->press("C-c");
  // The whole foreground group got it: the watcher beside the interpreter
  // notes it; the program and the interpreter ignore it.
  ASSERT_TRUE(eventually([&] { return file_exists(run.tools.file("got-int")); }));
  EXPECT_FALSE(run.ended());
  write_file(run.tools.file("go"), "");
  ASSERT_NO_FATAL_FAILURE(run.wait_for_end());

  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_EQ(run.screen(), padded_to({"$ sbs", "", kBanner, kCredit, "",
                                     "  Processed 2 messages.  Rewrote 1 messages.", kElapsed, "$"},
                                    25));
  EXPECT_EQ(read_file(run.mail.file("a.msg")), kPadded);

  // Ctrl-C works in the shell again.
  run.terminal->type_line("sleep 100");
  ASSERT_TRUE(
      eventually([&] { return run.terminal->display("#{pane_current_command}") == "sleep"; }));
  run.terminal->press("C-c");
  EXPECT_TRUE(eventually([&] {
    return run.terminal->at_prompt() && run.terminal->display("#{pane_current_command}") == "sh";
  }));
}

// Ctrl-Z while the program holds the screen: the terminal is handed back
// (cursor shown, the whole screen scrolling) for as long as it is stopped,
// the shell writes its lines meanwhile, and after the continue the program
// goes on below them. strace holds the program once the first message is
// swapped out by the exchange, so the stop is asked for while the file read
// is away from its name, and comes once the rewrite is done.
TEST_F(TerminalTest, StopAndContinueLeaveACleanScreen) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TerminalRun run;
  write_file(run.mail.file("a.msg"), kNeedsPadding);
  write_file(run.mail.file("b.msg"), kNeedsPadding);
  std::vector<std::string> environment;
  if (kSanitizedBuild) environment.push_back(leak_checker_off());
  ASSERT_NO_FATAL_FAILURE(run.start({80, 25}, environment));
  run.write_script(
      "sbs-held", "sh -c '" + kRecordPid + "; exec " + strace_program() +
                      " -o /dev/null -e inject=renameat2:delay_exit=2000000:when=1 \"$SBSPACER\"'\n"
                      "echo $? > \"$TOOLS/status.new\"\n"
                      "mv \"$TOOLS/status.new\" \"$TOOLS/status\"\n");
  ASSERT_NO_FATAL_FAILURE(run.run("sbs-held"));
  const pid_t strace = run.pid();
  pid_t program = -1;
  ASSERT_TRUE(eventually([&] {
    program = traced_program(strace);
    return program > 0 && file_exists(run.mail.file("a.$$$")) &&
           read_file(run.mail.file("a.$$$")) == kNeedsPadding;  // swapped out
  })) << run.terminal->screen_text();

  ASSERT_EQ(kill(program, SIGTSTP), 0);
  ASSERT_TRUE(eventually([&] {
    const char state = process_state(program);
    return (state == 'T' || state == 't') && run.terminal->cursor_visible();
  })) << run.terminal->screen_text();
  // The stop waited for the rename: once stopped, every message is under its name.
  EXPECT_EQ(read_file(run.mail.file("a.msg")), kPadded);
  EXPECT_EQ(read_file(run.mail.file("b.msg")), kNeedsPadding);
  EXPECT_EQ(names_moved_aside(run.mail.path), std::vector<std::string>{});
  EXPECT_EQ(run.terminal->display("#{scroll_region_upper} #{scroll_region_lower}"), "0 24");
  // What a shell shows for a stopped job and its fg, written where the cursor was.
  {
    const int tty = open(run.terminal->tty().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(tty, 0);
    const std::string shell_lines = "\r\n[1] + Stopped  sbs-held\r\n$ fg\r\nsbs-held\r\n";
    EXPECT_EQ(write(tty, shell_lines.data(), shell_lines.size()),
              static_cast<ssize_t>(shell_lines.size()));
    close(tty);
  }
  ASSERT_TRUE(eventually([&] { return run.terminal->shows("$ fg"); }));
  ASSERT_EQ(kill(program, SIGCONT), 0);
  ASSERT_NO_FATAL_FAILURE(run.wait_for_end());

  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_EQ(run.screen(),
            // Both messages are read before the first of them is replaced.
            padded_to({"$ sbs-held", "", kBanner, kCredit, "", "  Processing file: B.MSG",
                       "[1] + Stopped  sbs-held", "$ fg", "sbs-held",
                       "  Processed 2 messages.  Rewrote 2 messages.", kElapsed, "$"},
                      25));
  EXPECT_TRUE(run.terminal->cursor_visible());
  EXPECT_EQ(run.terminal->display("#{scroll_region_upper} #{scroll_region_lower}"), "0 24");
  EXPECT_EQ(read_file(run.mail.file("a.msg")), kPadded);
  EXPECT_EQ(read_file(run.mail.file("b.msg")), kPadded);
}

class BreakSetting : public TerminalTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Terminal, BreakSetting, ::testing::Values(false, true),
                         [](const auto& param_info) {
                           return param_info.param ? "UserIgnores" : "UserDefault";
                         });

// The program ignores both signals while it runs, and so does the
// interpreter, whatever the user had: a REN must not be broken off.
TEST_P(BreakSetting, InterpreterIgnoresBreakAsTheProgramDoes) {
  const bool user_ignores = GetParam();
  TerminalRun run;
  write_file(run.mail.file("a.msg"), kNeedsPadding);
  ASSERT_NO_FATAL_FAILURE(
      run.start({80, 25}, {stand_in_interpreter(run.tools, kWatchingInterpreter)}));
  ASSERT_NO_FATAL_FAILURE(run.run(user_ignores ? "sbs ignoring" : "sbs"));
  ASSERT_NO_FATAL_FAILURE(run.wait_for_end());
  EXPECT_EQ(run.exit_status(), 0);

  std::vector<std::string> child = lines_of(read_file(run.tools.file("child-signals")));
  std::vector<std::string> program = lines_of(read_file(run.tools.file("program-signals")));
  ASSERT_EQ(child.size(), 2u);  // the listing and the rename
  ASSERT_EQ(program.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(ignored_break_signals(child[i]), 3) << child[i];
    EXPECT_EQ(ignored_break_signals(program[i]), 3) << program[i];
  }
  EXPECT_EQ(read_file(run.mail.file("a.msg")), kPadded);
}

}  // namespace
}  // namespace sbspacer::testing
