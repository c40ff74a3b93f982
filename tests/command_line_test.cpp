// Command lines run by the built-in interpreter in the program's own
// process: a listing that cannot read the directory, look at an entry or
// write its file in full ends the run with the report for that cause
// before any message is touched, never with a short listing taken for the
// whole.
#include "interpreter/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/names/directory_watch.h"
#include "platform/terminal/screen.h"
#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/group_fixture.h"
#include "support/in_directory.h"
#include "support/mail_dir.h"
#include "support/programs.h"
#include "support/promise_checks.h"
#include "support/test_support.h"
#include "support/three_outcomes.h"

namespace sbspacer::testing {
namespace {

// The listing looking at an entry of the directory, by the directory's descriptor.
constexpr const char* kEntryLook = R"re(^newfstatat\(\d+<[^>]*>, "[^"]+\.(msg|MSG)")re";

struct ListingFault {
  const char* call;
  const char* line;  // what the call looks like in the trace, from its name on
  const char* error;
  int error_number;
  const char* text;
  unsigned site;
};

// The listing's calls in a trace: from the open of "temp" for writing to
// its open for reading. The strace occurrence of the first call that
// matches, 0 when none does.
std::size_t listing_occurrence(const std::vector<TracedCall>& calls, const ListingFault& fault) {
  const std::regex wanted(fault.line);
  bool inside = false;
  for (const TracedCall& call : calls) {
    if (call.line.find("\"temp\", O_WRONLY") != std::string::npos) inside = true;
    if (call.line.find("\"temp\", O_RDONLY") != std::string::npos) break;
    if (inside && call.name == fault.call && std::regex_search(call.line, wanted)) {
      return call.occurrence;
    }
  }
  return 0;
}

TEST(CommandLine, BuiltInListingThatFailsEndsTheRunBeforeAnyMessage) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const MailFixture fixture = three_outcome_fixture();
  TempDir recorded;
  fixture.lay_out(recorded.path);
  TracedRun record = run_sbspacer_traced(recorded.path, {"-y"});
  ASSERT_EQ(record.result.exit_status, 0) << record.result.output;
  const std::vector<TracedCall> calls = parse_trace(record.trace);

  // With -y each descriptor shows the path it stands for.
  const ListingFault faults[] = {
      {"getdents64", "^getdents64", "EIO", EIO, "Device I/O error", 0x0202},
      {"getdents64", "^getdents64", "ENOMEM", ENOMEM, "Out of memory", 0x0202},
      {"newfstatat", kEntryLook, "EIO", EIO, "Device I/O error", 0x0202},
      {"newfstatat", kEntryLook, "EACCES", EACCES, "Path/File access error", 0x0202},
      {"ftruncate", "^ftruncate\\(\\d+<[^>]*/temp>", "EIO", EIO, "Device I/O error: TEMP", 0x0203},
      {"write", "^write\\(\\d+<[^>]*/temp>", "EIO", EIO, "Device I/O error: TEMP", 0x0203},
      {"write", "^write\\(\\d+<[^>]*/temp>", "ENOSPC", ENOSPC, "Disk full: TEMP", 0x0203},
      {"close", "^close\\(\\d+<[^>]*/temp>", "EIO", EIO, "Device I/O error: TEMP", 0x0203},
  };
  for (const ListingFault& fault : faults) {
    const std::size_t occurrence = listing_occurrence(calls, fault);
    ASSERT_GT(occurrence, 0u) << fault.call << " not found in the listing\n" << record.trace;
    const std::string injection = "inject=" + std::string(fault.call) + ":error=" + fault.error +
                                  ":when=" + std::to_string(occurrence);
    TempDir mail;
    fixture.lay_out(mail.path);
    TracedRun run = run_sbspacer_traced(mail.path, {"-e", injection});
    EXPECT_NE(run.trace.find("(INJECTED)"), std::string::npos) << injection;
    EXPECT_EQ(run.result.exit_status, 1) << injection << "\n" << run.result.output;
    std::optional<FailureReport> report = failure_report(run.result.output);
    ASSERT_TRUE(report) << injection << "\n" << run.result.output;
    EXPECT_EQ(report->text, fault.text) << injection;
    EXPECT_EQ(report->site, fault.site) << injection;
    EXPECT_EQ(report->error_number, static_cast<unsigned>(fault.error_number)) << injection;
    // Nothing was done for any message: each is as it was, untouched.
    for (const MessageCase& message : fixture.messages) {
      EXPECT_EQ(read_file(mail.file(message.name)), message.original) << injection;
      EXPECT_EQ(mtime_ns(mail.file(message.name)), kOldMtimeNs) << injection;
    }
    EXPECT_EQ(promise_violations(mail.path, fixture, run.result), std::vector<std::string>{})
        << injection;
  }
}

// After an interpreter COMSPEC names, the run reads the directory again
// for its index: a read that fails there is the look-up's failure, not
// the interpreter's, whose listing is whole. No message is touched.
TEST(CommandLine, IndexReadAgainAfterAnOutsideInterpreterFailsAtTheLookUp) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const MailFixture fixture = three_outcome_fixture();
  const std::vector<std::string> environment = {"COMSPEC=" + interpreter_program()};
  TempDir recorded;
  fixture.lay_out(recorded.path);
  TracedRun record = run_sbspacer_traced(recorded.path, {}, environment);
  ASSERT_EQ(record.result.exit_status, 0) << record.result.output;
  const std::vector<TracedCall> calls = parse_trace(record.trace);
  ASSERT_FALSE(calls.empty());
  // The program's first read of the directory after it waited for the listing.
  const int program = calls.front().pid;
  bool waited = false;
  std::size_t occurrence = 0;
  std::size_t most_by_others = 0;
  for (const TracedCall& call : calls) {
    if (call.name != "getdents64" && call.name != "wait4") continue;
    if (call.pid != program) {
      if (call.name == "getdents64") most_by_others = std::max(most_by_others, call.occurrence);
      continue;
    }
    if (call.name == "wait4") waited = true;
    if (waited && call.name == "getdents64" && occurrence == 0) occurrence = call.occurrence;
  }
  ASSERT_GT(occurrence, 0u) << record.trace;
  // The interpreter's own reads of the directory come before it in count.
  ASSERT_LT(most_by_others, occurrence) << record.trace;

  TempDir mail;
  fixture.lay_out(mail.path);
  const std::string injection = "inject=getdents64:error=EIO:when=" + std::to_string(occurrence);
  TracedRun run = run_sbspacer_traced(mail.path, {"-e", injection}, environment);
  EXPECT_NE(run.trace.find("(INJECTED)"), std::string::npos) << injection;
  EXPECT_EQ(run.result.exit_status, 1) << run.result.output;
  std::optional<FailureReport> report = failure_report(run.result.output);
  ASSERT_TRUE(report) << run.result.output;
  EXPECT_EQ(report->text, "Device I/O error");
  EXPECT_EQ(report->site, 0x0501u);
  EXPECT_EQ(report->error_number, static_cast<unsigned>(EIO));
  for (const MessageCase& message : fixture.messages) {
    EXPECT_EQ(read_file(mail.file(message.name)), message.original) << message.name;
  }
}

struct OutsideListingCase {
  const char* what;
  std::string dir_body;  // what the stand-in interpreter does for the DIR
  const char* text;
};

// With the interpreter COMSPEC names, its listing is taken only when the
// interpreter ended with status 0: a plausible listing and then status 1,
// a DIR whose directory read failed (it writes its error into temp and
// ends with 1), an interpreter killed half way: each ends the run at the
// listing's step with the interpreter's status, and no message is touched.
TEST(CommandLine, OutsideInterpretersListingIsTakenOnlyAfterStatusZero) {
  const std::string strace = strace_program();
  const std::vector<OutsideListingCase> cases = {
      {"a whole listing, then status 1", "\"$REAL\" \"$@\"; exit 1",
       "Incomplete listing: the interpreter ended with status 1"},
      {"killed after its listing", "\"$REAL\" \"$@\"; kill -KILL $$",
       "Incomplete listing: the interpreter was ended by signal 9"},
      {"its directory read fails",
       "exec '" + strace + "' -qq -o /dev/null -e inject=getdents64:error=EIO \"$REAL\" \"$@\"",
       "Incomplete listing: the interpreter ended with status 1"},
  };
  for (const OutsideListingCase& c : cases) {
    if (strace.empty() && c.dir_body.find("strace") != std::string::npos) continue;
    TempDir mail;
    TempDir tools;
    const MailFixture fixture = three_outcome_fixture();
    const MessageCase& message = fixture.messages.front();
    write_file(mail.file("1.msg"), message.original);
    set_old_mtime(mail.file("1.msg"));
    std::string comspec =
        stand_in_interpreter(tools, "case \"$2\" in\n  dir*) " + c.dir_body +
                                        " ;;\n  *) exec \"$REAL\" \"$@\" ;;\nesac");
    ProcessResult run = run_sbspacer(mail.path, {comspec});
    EXPECT_EQ(run.exit_status, 1) << c.what << "\n" << run.output;
    std::optional<FailureReport> report = failure_report(run.output);
    ASSERT_TRUE(report) << c.what << "\n" << run.output;
    EXPECT_EQ(report->text, c.text) << c.what;
    EXPECT_EQ(report->site, 0x0203u) << c.what;
    EXPECT_EQ(run.output.find("Processed "), std::string::npos) << c.what;
    EXPECT_EQ(run.output.find("No *.MSG files"), std::string::npos) << c.what;
    EXPECT_EQ(read_file(mail.file("1.msg")), message.original) << c.what;
    EXPECT_EQ(mtime_ns(mail.file("1.msg")), kOldMtimeNs) << c.what;
  }
}

// A signal's bit in a /proc status line's mask (SigBlk, SigIgn).
bool has_signal(const std::string& line, int signal_number) {
  const unsigned long long mask =
      std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 16);
  return ((mask >> (signal_number - 1)) & 1) != 0;
}

// The interpreter COMSPEC names starts as the program runs: Ctrl-C and
// Ctrl-\ ignored, so that neither ends a REN half way, and SIGTERM and
// SIGHUP not blocked, even for the REN started inside the rename's window,
// so that a stop request ends an interpreter that hangs. A shell clears
// the mask it inherits, so the stand-in is Perl: it notes the signals it
// started with, sends itself Ctrl-C and Ctrl-\, then hands the line over.
TEST(CommandLine, OutsideInterpreterIgnoresBreakAndTakesStopRequests) {
  const std::string perl = program_on_path("perl");
  if (perl.empty()) GTEST_SKIP() << "perl is not installed";
  TempDir mail;
  TempDir tools;
  const MessageCase message = three_outcome_fixture().messages.front();
  write_file(mail.file("1.msg"), message.original);
  const std::string stand_in = tools.file("interpreter.pl");
  write_file(stand_in, "#!" + perl +
                           "\n"
                           "open(my $status, '<', '/proc/self/status') or die;\n"
                           "open(my $notes, '>>', '" +
                           tools.file("signals") +
                           "') or die;\n"
                           "while (<$status>) { print $notes $_ if /^Sig(Blk|Ign):/; }\n"
                           "close $notes;\n"
                           "kill 'INT', $$;\n"
                           "kill 'QUIT', $$;\n"
                           "exec '" +
                           interpreter_program() + "', @ARGV or die;\n");
  chmod(stand_in.c_str(), 0755);
  ProcessResult run = run_sbspacer(mail.path, {"COMSPEC=" + stand_in});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(run.output.find("Rewrote 1 messages."), std::string::npos) << run.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), message.padded);

  std::vector<std::string> blocked;
  std::vector<std::string> ignored;
  std::string lines = read_file(tools.file("signals"));
  for (std::size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = lines.substr(start, end - start);
    (line.rfind("SigBlk:", 0) == 0 ? blocked : ignored).push_back(line);
  }
  ASSERT_EQ(blocked.size(), 2u) << lines;  // the listing and the rename
  ASSERT_EQ(ignored.size(), 2u) << lines;
  for (const std::string& line : blocked) {
    EXPECT_FALSE(has_signal(line, SIGTERM)) << line;
    EXPECT_FALSE(has_signal(line, SIGHUP)) << line;
  }
  for (const std::string& line : ignored) {
    EXPECT_TRUE(has_signal(line, SIGINT)) << line;
    EXPECT_TRUE(has_signal(line, SIGQUIT)) << line;
  }
}

// A run over the fixture laid out in `mail`, COMSPEC naming a stand-in
// interpreter whose script is `body`.
ProcessResult run_with_stand_in(const MailFixture& fixture, const TempDir& mail,
                                const std::string& body) {
  TempDir tools;
  fixture.lay_out(mail.path);
  return run_sbspacer(mail.path, {stand_in_interpreter(tools, body)});
}

// A stop request or a hang-up sent to the whole process group now reaches
// the interpreter too, and may end it before its REN: nothing is lost. The
// message is whole under its name or under the scratch name the report
// names, and the next run leaves it padded under its name.
TEST(CommandLine, OutsideInterpreterEndedBeforeItsRenameLosesNothing) {
  const MailFixture fixture = three_outcome_fixture();
  TempDir mail;
  ProcessResult ended = run_with_stand_in(
      fixture, mail,
      "case \"$2\" in\n  REN*) kill -HUP $$ ;;\n  *) exec \"$REAL\" \"$@\" ;;\nesac");
  EXPECT_EQ(ended.exit_status, 1) << ended.output;
  EXPECT_EQ(promise_violations(mail.path, fixture, ended), std::vector<std::string>{})
      << ended.output;
  ProcessResult again = run_sbspacer(mail.path);
  EXPECT_EQ(again.exit_status, 0) << again.output;
  EXPECT_EQ(promise_violations(mail.path, fixture, again), std::vector<std::string>{})
      << again.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), fixture.messages.front().padded);
}

// What an outside interpreter prints at each REN comes out once, in its
// turn: the output kept while a message is aside holds that rename's
// bytes only, never an earlier one's again nor a gap before its own.
TEST(CommandLine, OutsideInterpretersOutputAtEveryRenameIsShownOnce) {
  const MailFixture fixture = group_fixture();
  TempDir mail;
  ProcessResult run = run_with_stand_in(
      fixture, mail, "case \"$2\" in\n  REN*) echo \"Says: $2\" ;;\nesac\nexec \"$REAL\" \"$@\"");
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(promise_violations(mail.path, fixture, run), std::vector<std::string>{}) << run.output;
  EXPECT_EQ(run.output.find('\0'), std::string::npos) << run.output;
  std::vector<std::string> said;
  for (std::size_t at = run.output.find("Says: "); at != std::string::npos;
       at = run.output.find("Says: ", at + 1)) {
    said.push_back(run.output.substr(at, run.output.find_first_of("\r\n", at) - at));
  }
  const std::vector<std::string> renames = {"Says: REN 1.$$$ 1.MSG", "Says: REN 2.$$$ 2.MSG",
                                            "Says: REN 4.$$$ 4.MSG", "Says: REN 5.$$$ 5.MSG",
                                            "Says: REN 7.$$$ 7.MSG"};
  EXPECT_EQ(said, renames) << run.output;
}

// A command line goes to the interpreter the run chose when it started,
// whatever the environment says by the time the line runs: the built-in
// one in this process, or the program chosen, even with COMSPEC gone.
TEST(CommandLine, RunsTheInterpreterTheRunChoseAtItsStart) {
  TempDir tools;
  const std::string stand_in =
      stand_in_interpreter(tools, "echo \"$2\" > said\nexec \"$REAL\" \"$@\"")
          .substr(std::string("COMSPEC=").size());
  struct Case {
    const char* name;
    std::optional<std::string> chosen;
    const char* comspec_now;  // nullptr: no COMSPEC entry
    bool outside_ran;
  };
  const Case cases[] = {
      {"built-in, COMSPEC set since", std::nullopt, stand_in.c_str(), false},
      {"outside, COMSPEC gone since", stand_in, nullptr, true},
  };
  const char* comspec = std::getenv("COMSPEC");
  const std::optional<std::string> comspec_before =
      comspec == nullptr ? std::nullopt : std::optional<std::string>(comspec);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.comspec_now == nullptr) {
      unsetenv("COMSPEC");
    } else {
      setenv("COMSPEC", c.comspec_now, 1);
    }
    TempDir mail;
    write_file(mail.file("1.$$$"), "padded");
    CommandEnd end;
    {
      InDirectory here(mail.path);
      Screen screen;
      Directory directory;
      CommandRunner interpreter{screen, directory, c.chosen};
      EXPECT_EQ(runs_built_in(interpreter), !c.outside_ran);
      end = run_command_line(interpreter, "REN 1.$$$ 1.MSG");
    }
    EXPECT_EQ(end.exit_status, 0);
    EXPECT_EQ(read_file(mail.file("1.msg")), "padded");
    EXPECT_EQ(file_exists(mail.file("said")), c.outside_ran);
  }
  if (comspec_before) {
    setenv("COMSPEC", comspec_before->c_str(), 1);
  } else {
    unsetenv("COMSPEC");
  }
}

}  // namespace
}  // namespace sbspacer::testing
