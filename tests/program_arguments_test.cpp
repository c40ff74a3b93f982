// sbspacer started with arguments: it reads none, so it refuses them with
// a usage line and status 2 before touching anything, wherever it is
// started; "--version" alone prints the version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_dir.h"
#include "support/split_output.h"
#include "support/stored_messages.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

SplitResult run_with(const std::vector<std::string>& arguments, const std::string& directory) {
  std::vector<std::string> argv = {sbspacer_program()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunOptions options;
  options.directory = directory;
  return run_splitting_output(argv, options);
}

// A directory as a user's home might be: a message to pad, a file named
// temp that a run would replace and delete.
struct Home {
  TempDir dir;
  Home() {
    write_file(dir.file("1.msg"), kNeedsPadding);
    write_file(dir.file("temp"), "my notes\n");
    set_old_mtime(dir.file("1.msg"));
    set_old_mtime(dir.file("temp"));
    set_old_mtime(dir.path);
  }
  void expect_untouched() const {
    EXPECT_EQ(directory_names(dir.path), (std::vector<std::string>{"1.msg", "temp"}));
    EXPECT_EQ(read_file(dir.file("1.msg")), kNeedsPadding);
    EXPECT_EQ(read_file(dir.file("temp")), "my notes\n");
    for (const std::string& name : {dir.file("1.msg"), dir.file("temp"), dir.path}) {
      EXPECT_EQ(mtime_ns(name), 946684800LL * 1'000'000'000LL) << name;
    }
  }
};

TEST(ProgramArguments, AnyArgumentIsRefusedWithNothingTouched) {
  const std::vector<std::vector<std::string>> command_lines = {
      {"--help"}, {"-h"}, {"/var/spool/ftn/msg/sysop.chat"}, {"."}, {""}, {"--version", "x"}};
  for (const std::vector<std::string>& arguments : command_lines) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    Home home;

    SplitResult run = run_with(arguments, home.dir.path);

    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors,
              "Usage: sbspacer (no arguments: run it in the mail directory; see man sbspacer)\n");
    home.expect_untouched();
  }
}

TEST(ProgramArguments, VersionIsPrintedWithNothingTouched) {
  Home home;

  SplitResult run = run_with({"--version"}, home.dir.path);

  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "sbspacer " SBSPACER_VERSION_TEXT "\n");
  EXPECT_EQ(run.errors, "");
  home.expect_untouched();
}

}  // namespace
}  // namespace sbspacer::testing
