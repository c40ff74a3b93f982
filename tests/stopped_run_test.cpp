// The stops the rewrite's tests hold the program at: a stop named by the
// call and the file it acts on comes at that file's call, not at the first
// call of that name, and a stop that never comes fails, saying which.
#include "support/stopped_run.h"

#include <gtest/gtest.h>

#include <string>

#include "support/area_messages.h"
#include "support/fault_injection.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

TEST(StoppedRun, StopsAtTheCallOnTheNamedFileNotAtTheFirstOfItsName) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kNeedsPadding);
  write_file(mail.file("2.msg"), kNeedsPadding);
  // With an outside interpreter, 1.msg's move aside comes first, then the
  // interpreter's rename; 2.msg's move aside is the program's second rename.
  StoppedRun run(mail.path, CallOnFile{"renameat2", "2.$m$"}, {"COMSPEC=" + interpreter_program()});
  ASSERT_TRUE(run.wait_until_stopped());
  EXPECT_TRUE(file_exists(mail.file("2.$m$")));
  EXPECT_FALSE(file_exists(mail.file("2.msg")));
  EXPECT_EQ(read_file(mail.file("1.msg")), kPadded);
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_EQ(read_file(mail.file("2.msg")), kPadded);
}

TEST(StoppedRun, StopThatNeverComesIsAFailureNamingIt) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kPadded);  // nothing to rewrite: no scratch copy
  StoppedRun run(mail.path, CallOnFile{"renameat2", "1.$$$"});
  const ::testing::AssertionResult stopped = run.wait_until_stopped();
  ASSERT_FALSE(stopped);
  EXPECT_NE(std::string(stopped.message())
                .find("the run ended without its stop 1 at the "
                      "renameat2 of 1.$$$"),
            std::string::npos)
      << stopped.message();
  EXPECT_EQ(run.finish().result.exit_status, 0);
}

// A -P name that exists when strace starts is resolved, and strace says so
// where the program's output goes: the output read back is the program's alone.
TEST(StoppedRun, OutputHoldsNoNoteOfStrace) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kPadded);
  const TracedRun run =
      run_sbspacer_traced(mail.path, strike(mail.path, {"fsync", "1.msg"}, "error=EIO"));
  EXPECT_EQ(run.result.output.find("strace: "), std::string::npos) << run.result.output;
  EXPECT_EQ(run.result.exit_status, 0) << run.result.output;
}

}  // namespace
}  // namespace sbspacer::testing
