// Writes that take no byte: a file system (or a pipe, a terminal) that
// answers a write with 0 and no error, for ever. Asked again it answers the
// same, so every kind of file the programs write must give up at once with
// a device I/O error, and a stop request that comes with such writes must
// end the run. strace plants the answer on one file's writes only; a limit
// on the processor time ends a run that would spin, so that the test
// reports it instead of hanging.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/padding_oracle.h"
#include "support/promise_checks.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

const std::string kAreasProgram = SBSPACER_AREAS_PROGRAM;

struct WrittenRun {
  ProcessResult result;  // `output`: standard output only
  std::string errors;    // standard error
  bool struck = false;   // strace planted the answer at least once
};

// Runs the program in `directory` under strace, its standard output and
// error into files beside the directory (`out_path`, `error_path`), with a
// few seconds of processor time at most.
WrittenRun run_writing_to_files(const std::string& directory,
                                const std::vector<std::string>& strace_arguments,
                                const std::vector<std::string>& program,
                                const std::vector<std::string>& environment,
                                const std::string& out_path, const std::string& error_path) {
  std::vector<std::string> argv = {"/bin/sh",
                                   "-c",
                                   "ulimit -t 10; exec \"$@\" > \"$OUT\" 2> \"$ERRORS\"",
                                   "sh",
                                   strace_program(),
                                   "-f",
                                   "-qq",
                                   "-o",
                                   directory + ".trace"};
  argv.insert(argv.end(), strace_arguments.begin(), strace_arguments.end());
  argv.insert(argv.end(), program.begin(), program.end());
  RunOptions options;
  options.directory = directory;
  options.environment = environment;
  options.environment.push_back("OUT=" + out_path);
  options.environment.push_back("ERRORS=" + error_path);
  if (kSanitizedBuild) options.environment.push_back(leak_checker_off());
  WrittenRun run{run_process(argv, options), "", false};
  const std::string trace_path = directory + ".trace";
  run.struck =
      file_exists(trace_path) && read_file(trace_path).find("(INJECTED)") != std::string::npos;
  unlink(trace_path.c_str());
  run.result.output = file_exists(out_path) ? read_file(out_path) : "";
  run.errors = file_exists(error_path) ? read_file(error_path) : "";
  return run;
}

MailFixture nine_messages() {
  MailFixture fixture;
  for (int i = 1; i <= 9; ++i) {
    const std::string message =
        stored_message("AREA:TEST\rSEEN-BY: 1/" + std::to_string(i) + "\r\x01PATH: 1/1\r");
    fixture.messages.push_back(
        {std::to_string(i) + ".msg", message, pad_seen_by_block_model(message).text});
  }
  fixture.old_log = "* An earlier run's block *\r\n \r\n";
  return fixture;
}

struct ZeroWriteCase {
  const char* kind;
  const char* file;  // whose writes take nothing: in the mail directory, or "OUT" for the screen
  const char* call;
  const char* when;  // which of those writes; "1+" for all of them
  std::string text;  // the report's text
  unsigned site;
  bool comspec = false;
};

// sbspacer, a write of each kind of file answered with 0 bytes, alone and
// with a SIGTERM delivered at each such write.
TEST(ZeroByteWrites, EveryKindOfFileEndsTheRunWithADeviceIoError) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const MailFixture fixture = nine_messages();
  const std::vector<ZeroWriteCase> cases = {
      {"the scratch copy", "5.$$$", "write", "1+", "Device I/O error: 5.$$$", 0x0404},
      {"the run log", "sbspacer.log", "pwrite64", "1+", "Device I/O error: SBSPACER.LOG", 0x0102},
      {"the listing", "temp", "write", "1+", "Device I/O error: TEMP", 0x0203},
      // The report itself goes to the screen too: only one write takes nothing.
      {"the screen", "OUT", "write", "3", "Device I/O error", 0x0104},
  };
  for (const bool with_stop_request : {false, true}) {
    for (const ZeroWriteCase& c : cases) {
      const std::string what = std::string(c.kind) + (with_stop_request ? ", with SIGTERM" : "");
      TempDir mail;
      fixture.lay_out(mail.path);
      const std::string out_path = mail.path + ".out";
      const bool screen = std::string(c.file) == "OUT";
      const std::string path = screen ? out_path : mail.file(c.file);
      std::string injection = "inject=" + std::string(c.call) + ":retval=0:when=" + c.when;
      if (with_stop_request) injection += ":signal=SIGTERM";
      std::vector<std::string> strace_arguments = {"-P", path, "-e", injection};
      if (!screen) strace_arguments.insert(strace_arguments.begin(), {"-P", c.file});
      WrittenRun run = run_writing_to_files(mail.path, strace_arguments, {sbspacer_program()}, {},
                                            out_path, mail.path + ".errors");

      EXPECT_TRUE(run.struck) << what;
      EXPECT_EQ(run.result.signal, 0) << what << ": the run did not end by itself";
      EXPECT_EQ(run.result.exit_status, 1) << what << "\n" << run.result.output;
      std::optional<FailureReport> report = failure_report(run.result.output);
      ASSERT_TRUE(report) << what << "\n" << run.result.output;
      // A stop request met first ends the run as "Break", also a proper end.
      if (!(with_stop_request && report->text == "Break")) {
        EXPECT_EQ(report->text, c.text) << what;
        EXPECT_EQ(report->site, c.site) << what;
        EXPECT_EQ(report->error_number, 5u) << what;
      }
      EXPECT_EQ(promise_violations(mail.path, fixture, run.result), std::vector<std::string>{})
          << what;
    }
  }
}

// An outside interpreter whose listing takes nothing says so and ends;
// the program goes by what the listing holds, which here is nothing.
TEST(ZeroByteWrites, TheOutsideInterpretersListingEndsWithItsMessage) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const MailFixture fixture = nine_messages();
  TempDir mail;
  fixture.lay_out(mail.path);
  WrittenRun run = run_writing_to_files(
      mail.path, {"-P", "temp", "-P", mail.file("temp"), "-e", "inject=write:retval=0"},
      {sbspacer_program()}, {"COMSPEC=" + interpreter_program()}, mail.path + ".out",
      mail.path + ".errors");

  EXPECT_TRUE(run.struck);
  EXPECT_EQ(run.result.signal, 0) << "the interpreter did not end by itself";
  EXPECT_NE(run.errors.find("Write failure\r\n"), std::string::npos) << run.errors;
  EXPECT_EQ(promise_violations(mail.path, fixture, run.result, true), std::vector<std::string>{});
}

// The interpreter's output to its own standard output, and sbspacer-areas'
// line on standard error: both end, and say it in their exit status.
TEST(ZeroByteWrites, StandardStreamsOfTheInterpreterAndOfTheAreasEnd) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), stored_message("SEEN-BY: 1/1 \r"));
  const std::string out_path = mail.path + ".out";
  const std::string error_path = mail.path + ".errors";

  WrittenRun listing =
      run_writing_to_files(mail.path, {"-P", out_path, "-e", "inject=write:retval=0"},
                           {interpreter_program(), "/C", "dir *.MSG"}, {}, out_path, error_path);
  EXPECT_TRUE(listing.struck);
  EXPECT_EQ(listing.result.signal, 0) << "sbspacer-cmd did not end by itself";
  EXPECT_NE(listing.result.exit_status, 0);
  EXPECT_EQ(listing.errors, "Write failure\r\n");

  // An area that cannot be entered: its line is all sbspacer-areas writes.
  WrittenRun areas =
      run_writing_to_files(mail.path, {"-P", error_path, "-e", "inject=write:retval=0"},
                           {kAreasProgram, mail.file("no-such-area")}, {}, out_path, error_path);
  EXPECT_TRUE(areas.struck);
  EXPECT_EQ(areas.result.signal, 0) << "sbspacer-areas did not end by itself";
  EXPECT_EQ(areas.result.exit_status, 1);
}

}  // namespace
}  // namespace sbspacer::testing
