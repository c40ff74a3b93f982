// A file size limit (`ulimit -f`) met by a write: a "Disk full" report at
// the step that wrote, naming the file, never a run killed by SIGXFSZ.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/failure_report.h"
#include "support/padding_oracle.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// A limit of 64 blocks (32 or 64 KiB, whichever the shell counts in) for
// every file the run writes; the rest as run_sbspacer gives it.
ProcessResult run_with_file_size_limit(const std::string& directory,
                                       const std::vector<std::string>& environment = {}) {
  RunOptions options;
  options.directory = directory;
  options.environment = environment;
  return run_process({"/bin/sh", "-c", "ulimit -f 64; exec \"$0\"", sbspacer_program()}, options);
}

const std::string kSmall = stored_message("AREA:TEST\rSEEN-BY: 1/1\r");
// Larger than the limit: its scratch copy crosses it.
const std::string kLarge =
    stored_message("AREA:TEST\r" + std::string(200 * 1024, 'x') + "\rSEEN-BY: 1/2\r");

TEST(FileSizeLimit, AScratchCopyAboveTheLimitIsDiskFull) {
  for (const char* comspec : {"", "interpreter"}) {
    TempDir mail;
    write_file(mail.file("1.msg"), kSmall);
    write_file(mail.file("2.msg"), kLarge);
    write_file(mail.file("3.msg"), kSmall);
    std::vector<std::string> environment;
    if (*comspec != '\0') environment.push_back("COMSPEC=" + interpreter_program());
    ProcessResult run = run_with_file_size_limit(mail.path, environment);

    EXPECT_EQ(run.signal, 0) << comspec;
    EXPECT_EQ(run.exit_status, 1) << run.output;
    std::optional<FailureReport> report = failure_report(run.output);
    ASSERT_TRUE(report) << run.output;
    EXPECT_EQ(report->text, "Disk full: 2.$$$");
    EXPECT_EQ(report->site, 0x0404u);
    EXPECT_EQ(report->error_number, 0x1Bu);  // EFBIG
    EXPECT_EQ(read_file(mail.file("1.msg")), pad_seen_by_block_model(kSmall).text);
    EXPECT_EQ(read_file(mail.file("2.msg")), kLarge);
    EXPECT_EQ(read_file(mail.file("3.msg")), kSmall);
  }
}

// A log above the limit is left as it was. A log just under it has the
// block's first write cut short at the limit, and what is left asked for
// at the offset where the cut came, the earlier lines intact, until the
// limit refuses it.
TEST(FileSizeLimit, ARunLogAboveTheLimitIsDiskFull) {
  constexpr std::size_t kLimit = 64 * 512;  // the shell's ulimit -f counts 512-byte blocks
  const std::string block_start = "* Running SBSPACER (";
  struct Case {
    std::string old_log;
    std::string log_after;
  };
  const std::string above(100 * 1024, 'l');
  const std::string just_under(kLimit - block_start.size(), 'l');
  for (const Case& c : {Case{above, above}, Case{just_under, just_under + block_start}}) {
    TempDir mail;
    write_file(mail.file("1.msg"), kSmall);
    write_file(mail.file("sbspacer.log"), c.old_log);
    ProcessResult run = run_with_file_size_limit(mail.path);

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 1) << run.output;
    std::optional<FailureReport> report = failure_report(run.output);
    ASSERT_TRUE(report) << run.output;
    EXPECT_EQ(report->text, "Disk full: SBSPACER.LOG");
    EXPECT_EQ(report->site, 0x0102u);
    EXPECT_EQ(report->error_number, 0x1Bu);
    EXPECT_EQ(read_file(mail.file("sbspacer.log")), c.log_after) << c.old_log.size();
  }
}

}  // namespace
}  // namespace sbspacer::testing
