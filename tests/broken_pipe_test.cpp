// Output into a pipe whose reader has gone (`sbspacer | head`, a pager quit
// early, a cron wrapper; for sbspacer-areas' runs the status line's pipe): the write that meets it
// fails, and the run ends through its failure report with exit status 1,
// never killed by SIGPIPE with its copies left behind and its log unwritten.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "support/area_messages.h"
#include "support/failure_report.h"
#include "support/held_run.h"
#include "support/mail_dir.h"
#include "support/split_output.h"
#include "support/test_support.h"
#include "support/tmux_terminal.h"

namespace sbspacer::testing {
namespace {

constexpr int kMessages = 400;

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

// The messages that are neither whole as they were nor padded, and every
// entry of the area that is no message and no file of the run's own.
std::vector<std::string> damage(const std::string& mail) {
  std::vector<std::string> wrong;
  for (const std::string& name : directory_names(mail)) {
    if (name == "sbspacer.log" || name == "temp") continue;
    if (name.size() < 4 || name.substr(name.size() - 4) != ".msg") {
      wrong.push_back("left beside the messages: " + name);
      continue;
    }
    const std::string bytes = read_file(mail + "/" + name);
    if (bytes != kNeedsPadding && bytes != kPadded) wrong.push_back("damaged: " + name);
  }
  return wrong;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// `sbspacer | head -c 10` over a few hundred messages to pad. The listing
// waits until head has gone and nothing holds the pipe's reading end any
// more, so that the first write after it is the one that meets the broken pipe.
TEST(BrokenPipe, SbspacerIntoHeadEndsWithItsReportOnStandardError) {
  TempDir mail;
  TempDir tools;
  for (int i = 1; i <= kMessages; ++i)
    write_file(mail.file(std::to_string(i) + ".msg"), kNeedsPadding);
  const std::string gate = tools.file("gate");
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  const std::string comspec = stand_in_interpreter(
      tools, "case \"$2\" in dir*) read go < " + quoted(gate) + " ;; esac\nexec \"$REAL\" \"$@\"");
  const std::string script =
      "{ " + quoted(sbspacer_program()) + " 2>" + quoted(tools.file("errors")) + "; echo $? > " +
      quoted(tools.file("status")) + "; } | { head -c 10 > " + quoted(tools.file("head")) +
      "; exec 0<&-; echo go > " + quoted(gate) + "; }";
  RunOptions options;
  options.directory = mail.path;
  options.environment = {comspec};

  ProcessResult pipeline = run_process({"/bin/sh", "-c", script}, options);

  ASSERT_EQ(pipeline.exit_status, 0) << pipeline.output;
  EXPECT_EQ(read_file(tools.file("status")), "1\n") << "not 141: killed by SIGPIPE";
  EXPECT_EQ(read_file(tools.file("head")).size(), 10u);
  std::optional<FailureReport> report = failure_report(read_file(tools.file("errors")));
  ASSERT_TRUE(report) << read_file(tools.file("errors"));
  EXPECT_EQ(report->site, 0x0104u);
  EXPECT_EQ(report->error_number, static_cast<unsigned>(EPIPE));
  EXPECT_EQ(normalized(read_file(mail.file("sbspacer.log"))),
            "* Running SBSPACER (Version 1-4-89) on DATE at TIME *\r\n"
            "  Looking for *.MSG files...\r\n");
  EXPECT_EQ(damage(mail.path), std::vector<std::string>{});

  ProcessResult next = run_sbspacer(mail.path);
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(damage(mail.path), std::vector<std::string>{});
  for (int i = 1; i <= kMessages; ++i) {
    EXPECT_EQ(read_file(mail.file(std::to_string(i) + ".msg")), kPadded) << i;
  }
}

// The interpreter as a program: DIR into a pipe whose reader is gone is a
// write failure that it reports on standard error, not a death by SIGPIPE.
TEST(BrokenPipe, InterpreterReportsTheFailedWrite) {
  TempDir dir;
  write_file(dir.file("1.msg"), kNeedsPadding);
  RunOptions options;
  options.directory = dir.path;
  // The child gets SIGPIPE at its default action again (restore_signals).
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   "-c",
                                   "import os, subprocess, sys\n"
                                   "r, w = os.pipe()\n"
                                   "os.close(r)\n"
                                   "sys.exit(subprocess.run(sys.argv[1:], stdout=w).returncode)\n",
                                   interpreter_program(),
                                   "/C",
                                   "dir"};

  SplitResult run = run_splitting_output(argv, options);

  EXPECT_EQ(run.exit_status, 1) << run.errors;
  EXPECT_EQ(run.errors, "Write failure\r\n");
}

// sbspacer-areas killed while its runs go on: the pipe of each run's
// status line has no reader any more. The runs are not ended by it.
TEST(BrokenPipe, RunsOfAKilledSbspacerAreasGoOnToTheirEnd) {
  TempDir root;
  TempDir tools;
  std::vector<std::string> areas;
  for (const char* name : {"a0", "a1"}) {
    areas.push_back(root.file(name));
    mkdir(areas.back().c_str(), 0755);
    write_file(areas.back() + "/1.msg", kNeedsPadding);
  }
  AreaGates gates(tools, {"a0", "a1"});
  const std::string errors = tools.file("errors");
  std::vector<std::string> argv = {
      "/bin/sh", "-c",       "exec \"$0\" \"$@\" 2>" + quoted(errors), kAreasProgram, "--jobs",
      "2",       "--verbose"};
  argv.insert(argv.end(), areas.begin(), areas.end());
  RunOptions options;
  options.directory = root.path;
  options.environment = {gates.comspec()};

  BackgroundRun background(argv, options);
  ASSERT_TRUE(gates.reached("a0"));
  ASSERT_TRUE(gates.reached("a1"));
  background.signal(SIGKILL);
  background.finish();
  ASSERT_TRUE(gates.open("a0"));
  ASSERT_TRUE(gates.open("a1"));

  // Their output goes nowhere that a kill can close: each run goes on to
  // its normal end, and the line for sbspacer-areas meets a closed pipe
  // without ending the run.
  for (const std::string& area : areas) {
    EXPECT_TRUE(eventually([&] {
      return read_file(area + "/sbspacer.log")
                 .find("  Processed 1 messages.  Rewrote 1 messages.\r\n") != std::string::npos;
    })) << area
        << ": " << read_file(area + "/sbspacer.log");
    EXPECT_EQ(damage(area), std::vector<std::string>{}) << area;
    EXPECT_EQ(read_file(area + "/1.msg"), kPadded) << area;
  }
  EXPECT_EQ(count_of(read_file(errors), " in module SBSPACER "), 0u) << read_file(errors);
}

}  // namespace
}  // namespace sbspacer::testing
