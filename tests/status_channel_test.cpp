// The line for programs: with SBSPACER_STATUS_FD naming a descriptor the
// run writes how it ended there, one line, and everything meant for people
// stays as it is without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/mail_dir.h"
#include "support/stored_messages.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// Runs sbspacer in `directory` from a shell that opens descriptor 3 on
// `status_file`; SBSPACER_STATUS_FD is as `environment` sets it.
ProcessResult run_with_descriptor_3(const std::string& directory, const std::string& status_file,
                                    std::vector<std::string> environment) {
  RunOptions options;
  options.directory = directory;
  options.environment = std::move(environment);
  return run_process(
      {"/bin/sh", "-c", "exec 3>\"$1\"; exec \"$2\"", "sh", status_file, sbspacer_program()},
      options);
}

struct StatusCase {
  const char* name;
  std::function<void(const TempDir&)> lay_out;
  bool hold_directory;  // another run holds the area
  std::string line;
};

const std::vector<StatusCase> kStatusCases = {
    {"Ended",
     [](const TempDir& mail) {
       write_file(mail.file("1.msg"), kNeedsPadding);
       write_file(mail.file("2.msg"), kPadded);
     },
     false, "ended 2 1 Processed 2 messages.  Rewrote 1 messages.\n"},
    {"NoMessages", [](const TempDir&) {}, false, "no-messages\n"},
    {"HeldByAnotherRun", [](const TempDir& mail) { write_file(mail.file("1.msg"), kNeedsPadding); },
     true, "held 0105:000B Permission denied in module SBSPACER at address 0105:000B\n"},
    {"Failed", [](const TempDir& mail) { mkdir(mail.file("3.msg").c_str(), 0755); }, false,
     "failed 0401:0015 Path/File access error: 3.MSG in module SBSPACER at address 0401:0015\n"},
};

TEST(StatusChannel, OneLineSaysHowTheRunEndedAndNothingElseChanges) {
  for (const StatusCase& c : kStatusCases) {
    TempDir told;
    TempDir untold;
    TempDir status;
    c.lay_out(told);
    c.lay_out(untold);
    const int held_told = open(told.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int held_untold = open(untold.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (c.hold_directory) {
      ASSERT_EQ(flock(held_told, LOCK_EX), 0);
      ASSERT_EQ(flock(held_untold, LOCK_EX), 0);
    }
    ProcessResult with =
        run_with_descriptor_3(told.path, status.file("line"), {"SBSPACER_STATUS_FD=3"});
    ProcessResult without = run_with_descriptor_3(untold.path, status.file("unused"), {});
    close(held_told);
    close(held_untold);
    EXPECT_EQ(read_file(status.file("line")), c.line) << c.name << "\n" << with.output;
    EXPECT_EQ(read_file(status.file("unused")), "") << c.name;
    EXPECT_EQ(with.exit_status, without.exit_status) << c.name;
    EXPECT_EQ(with.output, without.output) << c.name;
    EXPECT_EQ(directory_names(told.path), directory_names(untold.path)) << c.name;
  }
}

// The interpreter started for each command line does not hold the
// descriptor: whoever reads the line sees its end when the run ends.
TEST(StatusChannel, TheInterpreterDoesNotGetTheDescriptor) {
  TempDir tools;
  const std::string comspec =
      stand_in_interpreter(tools, "if (true >&3) 2>/dev/null; then : > '" +
                                      tools.file("inherited") + "'; fi\nexec \"$REAL\" \"$@\"");
  TempDir mail;
  TempDir status;
  write_file(mail.file("1.msg"), kNeedsPadding);
  ProcessResult run =
      run_with_descriptor_3(mail.path, status.file("line"), {"SBSPACER_STATUS_FD=3", comspec});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(read_file(status.file("line")),
            "ended 1 1 Processed 1 messages.  Rewrote 1 messages.\n");
  EXPECT_FALSE(file_exists(tools.file("inherited")));
}

// A value that names no descriptor of its own (the standard streams, a
// closed one, no number) is let be: the run goes as without it.
TEST(StatusChannel, AValueNamingNoDescriptorChangesNothing) {
  for (const char* value : {"0", "1", "2", "9", "x3", "3x", "", "-3", "99999999999"}) {
    TempDir told;
    TempDir untold;
    TempDir status;
    write_file(told.file("1.msg"), kNeedsPadding);
    write_file(untold.file("1.msg"), kNeedsPadding);
    RunOptions options;
    options.directory = told.path;
    options.environment = {std::string("SBSPACER_STATUS_FD=") + value};
    ProcessResult with = run_process({sbspacer_program()}, options);
    ProcessResult without = run_sbspacer(untold.path);
    EXPECT_EQ(with.exit_status, 0) << value << "\n" << with.output;
    EXPECT_EQ(with.output, without.output) << value;
    EXPECT_EQ(read_file(told.file("1.msg")), kPadded) << value;
  }
}

}  // namespace
}  // namespace sbspacer::testing
