// Every system call of a run, failed in turn: a normal run is recorded
// under strace, and each call it made, at each occurrence, is run again
// with an errno that call really returns. The run must end with the text
// that errno stands for (or normally, where the program does not depend on
// the call), and every message must stay whole.
#include "support/fault_injection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/either_interpreter.h"
#include "support/failure_report.h"
#include "support/group_fixture.h"
#include "support/padding_oracle.h"
#include "support/promise_checks.h"
#include "support/test_support.h"
#include "support/three_outcomes.h"

namespace sbspacer::testing {
namespace {

struct Errno {
  const char* name;
  int number;
};

// Calls whose failure cannot happen in a running program, or that only the
// C runtime makes for itself.
const std::set<std::string> kNeverFailed = {
    "exit_group", "exit", "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "arch_prctl", "rseq",
    "set_tid_address", "set_robust_list", "prlimit64", "getrandom", "mprotect", "munmap", "madvise",
    "futex", "getpid", "gettid", "sigaltstack", "sched_yield", "uname",
    // The kernel's brk fails by returning the old break, never an errno:
    // error= injection would fake a success. Failed allocations come by mmap.
    "brk"};

// The errnos each call really returns; a call not named here gets EIO.
std::vector<Errno> errnos_for(const std::string& call) {
  static const std::map<std::string, std::vector<Errno>> kTable = {
      {"openat",
       {{"EACCES", EACCES},
        {"EIO", EIO},
        {"EMFILE", EMFILE},
        {"ENOSPC", ENOSPC},
        {"EROFS", EROFS}}},
      {"read", {{"EIO", EIO}}},
      {"pread64", {{"EIO", EIO}}},
      {"write", {{"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EDQUOT", EDQUOT}}},
      {"pwrite64", {{"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EDQUOT", EDQUOT}}},
      {"fsync", {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EINVAL", EINVAL}}},
      {"fdatasync", {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EINVAL", EINVAL}}},
      {"close", {{"EIO", EIO}, {"ENOSPC", ENOSPC}}},
      {"unlink",
       {{"EACCES", EACCES}, {"EPERM", EPERM}, {"EBUSY", EBUSY}, {"EIO", EIO}, {"EROFS", EROFS}}},
      {"unlinkat",
       {{"EACCES", EACCES}, {"EPERM", EPERM}, {"EBUSY", EBUSY}, {"EIO", EIO}, {"EROFS", EROFS}}},
      // EINVAL: a file system without RENAME_NOREPLACE.
      {"renameat2",
       {{"EACCES", EACCES},
        {"EIO", EIO},
        {"ENOSPC", ENOSPC},
        {"EROFS", EROFS},
        {"EINVAL", EINVAL}}},
      {"rename", {{"EACCES", EACCES}, {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EROFS", EROFS}}},
      {"newfstatat", {{"EACCES", EACCES}, {"EIO", EIO}, {"ENOMEM", ENOMEM}}},
      {"statx", {{"EACCES", EACCES}, {"EIO", EIO}, {"ENOMEM", ENOMEM}}},
      {"lstat", {{"EACCES", EACCES}, {"EIO", EIO}, {"ENOMEM", ENOMEM}}},
      {"getdents64", {{"EIO", EIO}, {"ENOMEM", ENOMEM}}},
      {"fchmod", {{"EPERM", EPERM}, {"EIO", EIO}, {"EROFS", EROFS}}},
      {"fchown", {{"EPERM", EPERM}, {"EIO", EIO}, {"EROFS", EROFS}}},
      {"faccessat2", {{"EACCES", EACCES}, {"EROFS", EROFS}, {"EIO", EIO}}},
      {"faccessat", {{"EACCES", EACCES}, {"EROFS", EROFS}, {"EIO", EIO}}},
      {"ftruncate", {{"EIO", EIO}, {"EPERM", EPERM}}},
      {"statfs", {{"EIO", EIO}, {"ENOSYS", ENOSYS}}},
      {"execve",
       {{"ENOENT", ENOENT},
        {"EACCES", EACCES},
        {"ENOMEM", ENOMEM},
        {"ETXTBSY", ETXTBSY},
        {"E2BIG", E2BIG}}},
      // ENOSYS: a kernel without clone3, where the C library falls back to clone.
      {"clone3", {{"ENOMEM", ENOMEM}, {"EAGAIN", EAGAIN}, {"ENOSYS", ENOSYS}}},
      {"clone", {{"ENOMEM", ENOMEM}, {"EAGAIN", EAGAIN}}},
      {"vfork", {{"ENOMEM", ENOMEM}, {"EAGAIN", EAGAIN}}},
      {"wait4", {{"EINTR", EINTR}}},
      {"mmap", {{"ENOMEM", ENOMEM}}},
  };
  auto found = kTable.find(call);
  if (found != kTable.end()) return found->second;
  return {{"EIO", EIO}};
}

// The texts of the failure report that an errno stands for, as the README
// lists them: a full disk on a create is a full directory, "Too many files".
std::set<std::string> texts_for(const std::string& call, int error_number) {
  if (call == "execve" || call == "clone3" || call == "clone" || call == "vfork") {
    if (error_number == ENOMEM || error_number == EAGAIN) return {"Out of memory"};
    return {"Illegal function call"};
  }
  switch (error_number) {
    case EIO:
      return {"Device I/O error"};
    case ENOSPC:
    case EDQUOT:
      return {"Disk full", "Too many files"};
    case EACCES:
    case EPERM:
      return {"Path/File access error"};
    case EROFS:
    case EBUSY:
    case ETXTBSY:
      return {"Permission denied"};
    case EMFILE:
      return {"Too many files"};
    case ENOMEM:
      return {"Out of memory", "Out of string space"};
    default:
      return {"Device I/O error"};
  }
}

struct FaultCase {
  std::string call;
  std::size_t occurrence;
  Errno error;
  std::string injection() const {
    return "inject=" + call + ":error=" + error.name + ":when=" + std::to_string(occurrence);
  }
};

struct Tally {
  std::mutex lock;
  std::vector<std::string> wrong;
  std::map<std::string, int> outcomes;  // report text, or "normal end"
  int not_reached = 0;
};

// Judges one faulted run; what is wrong goes into the tally.
void judge(const FaultCase& fault, const std::string& directory, const MailFixture& fixture,
           const TracedRun& run, Tally& tally) {
  // A listing that fails inside an outside interpreter goes unnoticed until
  // temp is read: a short one ends the run normally, by design.
  std::vector<std::string> wrong = promise_violations(directory, fixture, run.result,
                                                      faults_only_outside_the_program(run.trace));
  std::optional<FailureReport> report = failure_report(run.result.output);
  std::string outcome = "normal end";
  if (run.result.signal != 0) {
    wrong.push_back("killed by signal " + std::to_string(run.result.signal));
  } else if (report) {
    outcome = report->cause;
    const std::set<std::string> texts = texts_for(fault.call, fault.error.number);
    // Consequences of a failure inside the interpreter: the listing it did
    // not write is missing, the listing it did not end with status 0 is
    // not taken, or the rename it did not do is found out.
    const bool listing_missing = report->cause == "File not found" && report->site == 0x0301;
    const bool listing_refused =
        report->text.rfind("Incomplete listing: ", 0) == 0 && report->site == 0x0203;
    const bool rename_missed = report->text.rfind("Rename failed, padded message kept as ", 0) == 0;
    // A step that works on one file of the area names it in the report.
    // The run's lock (0105) is taken on the directory first, and the
    // restore pass (040D) reads the whole directory: those name none.
    static const std::set<unsigned> kFileSteps = {0x0101, 0x0102, 0x0103, 0x0203, 0x0301, 0x0302,
                                                  0x0303, 0x0401, 0x0402, 0x0403, 0x0404, 0x0405,
                                                  0x0406, 0x0407, 0x040A, 0x040B, 0x040C};
    if (kFileSteps.count(report->site) != 0 && report->file.empty() && !rename_missed &&
        !listing_refused && report->cause.rfind("File already exists: ", 0) != 0) {
      wrong.push_back("report \"" + report->text + "\" names no file");
    }
    if (texts.count(report->cause) != 0) {
      if (report->error_number != static_cast<unsigned>(fault.error.number)) {
        wrong.push_back("report gives errno " + std::to_string(report->error_number));
      }
    } else if (!listing_missing && !listing_refused && !rename_missed) {
      wrong.push_back("report \"" + report->text + "\"");
    }
  }
  const bool reached = run.trace.find("(INJECTED)") != std::string::npos;
  std::lock_guard<std::mutex> guard(tally.lock);
  if (!reached) ++tally.not_reached;
  ++tally.outcomes[outcome];
  for (const std::string& what : wrong) {
    tally.wrong.push_back(fault.injection() + ": " + what + "\n    output: " +
                          run.result.output.substr(
                              run.result.output.size() > 160 ? run.result.output.size() - 160 : 0));
  }
}

// The faults to try: every call the program made, at every occurrence that
// hits only the program's own calls in every process (strace counts per
// process, so the interpreter's Nth call comes with the program's Nth).
std::vector<FaultCase> faults_of(const std::vector<TracedCall>& calls, std::size_t& collisions) {
  std::map<std::string, std::map<std::size_t, bool>>
      usable;  // call -> occurrence -> all in program
  std::set<std::string> made_by_program;
  for (const TracedCall& call : calls) {
    if (call.in_program) made_by_program.insert(call.name);
  }
  for (const TracedCall& call : calls) {
    if (call.occurrence == 0) continue;
    if (made_by_program.count(call.name) == 0 || kNeverFailed.count(call.name) != 0) continue;
    if (call.name == "mmap" && kSanitizedBuild) continue;
    auto [entry, fresh] = usable[call.name].try_emplace(call.occurrence, call.in_program);
    if (!fresh) entry->second = entry->second && call.in_program;
  }
  std::vector<FaultCase> faults;
  collisions = 0;
  for (const auto& [name, occurrences] : usable) {
    for (const auto& [occurrence, all_in_program] : occurrences) {
      if (!all_in_program) {
        // Before the program proper: the loader's calls, in this process or another.
        bool any_in_program = false;
        for (const TracedCall& call : calls) {
          any_in_program = any_in_program ||
                           (call.name == name && call.occurrence == occurrence && call.in_program);
        }
        if (any_in_program) ++collisions;
        continue;
      }
      for (const Errno& error : errnos_for(name)) faults.push_back({name, occurrence, error});
    }
  }
  return faults;
}

class FaultInjection : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, FaultInjection, ::testing::Values(false, true),
                         interpreter_case_name);

// Fails every call of a recorded run on `fixture`, in turn, with each errno
// it really returns, and judges every faulted run.
void fail_every_call(const MailFixture& fixture, const std::vector<std::string>& environment,
                     bool comspec) {
  TempDir recorded;
  fixture.lay_out(recorded.path);
  TracedRun record = run_sbspacer_traced(recorded.path, {}, environment);
  ASSERT_EQ(record.result.exit_status, 0) << record.result.output;
  ASSERT_EQ(promise_violations(recorded.path, fixture, record.result), std::vector<std::string>{});
  const std::vector<TracedCall> calls = parse_trace(record.trace);
  std::set<std::string> seen;
  for (const TracedCall& call : calls) {
    if (call.in_program) seen.insert(call.name);
  }
  // The record is the run the faults are drawn from: it must hold the rewrite.
  for (const char* call : {"openat", "pread64", "write", "fsync", "close", "unlink"}) {
    EXPECT_EQ(seen.count(call), 1u) << call << " missing from the recorded run";
  }
  if (comspec) {
    EXPECT_EQ(seen.count("execve"), 1u);
  }

  std::size_t collisions = 0;
  const std::vector<FaultCase> faults = faults_of(calls, collisions);
  Tally tally;
  run_in_parallel(faults.size(), [&](std::size_t index) {
    const FaultCase& fault = faults[index];
    TempDir mail;
    fixture.lay_out(mail.path);
    TracedRun run = run_sbspacer_traced(mail.path, {"-e", fault.injection()}, environment);
    judge(fault, mail.path, fixture, run, tally);
  });

  std::set<std::string> faulted;
  for (const FaultCase& fault : faults) faulted.insert(fault.call);
  std::string figures = std::to_string(faults.size()) + " faulted runs over " +
                        std::to_string(faulted.size()) + " calls (";
  for (const std::string& call : faulted) figures += call + " ";
  figures += "); " + std::to_string(collisions) + " occurrences left out as they hit the loader; ";
  figures += std::to_string(tally.not_reached) + " runs ended before the fault; outcomes:";
  for (const auto& [outcome, count] : tally.outcomes) {
    figures += " [" + outcome + "] " + std::to_string(count);
  }
  std::cout << figures << "\n";
  ::testing::Test::RecordProperty("figures", figures);

  std::string listed;
  for (std::size_t i = 0; i < tally.wrong.size() && i < 40; ++i) listed += tally.wrong[i] + "\n";
  EXPECT_TRUE(tally.wrong.empty()) << tally.wrong.size() << " faulted runs broke the promise:\n"
                                   << listed;
}

TEST_P(FaultInjection, EveryFailingCallLeavesEveryMessageWhole) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  fail_every_call(three_outcome_fixture(), environment(), GetParam());
}

// The same over a whole group: a failure at any step of it ends the run
// there, with nothing deleted for the group's later messages.
TEST_P(FaultInjection, EveryFailingCallOfAGroupLeavesEveryMessageWhole) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  fail_every_call(group_fixture(), environment(), GetParam());
}

// Nine messages to pad, 1.msg to 9.msg, all in one group.
MailFixture nine_message_group() {
  MailFixture fixture;
  for (int i = 1; i <= 9; ++i) {
    const std::string message =
        stored_message("AREA:TEST\rMessage " + std::to_string(i) + "\rSEEN-BY: 1/" +
                       std::to_string(i) + "\r\x01PATH: 1/2\r");
    fixture.messages.push_back(
        {std::to_string(i) + ".msg", message, pad_seen_by_block_model(message).text});
  }
  fixture.old_log = "* An earlier run's block *\r\n \r\n";
  return fixture;
}

// The occurrence of the first call of this name whose line holds `text`; 0 when none.
// A group that stops at one member leaves no scratch copy beside a whole
// message: the copies of the members not reached go, and only the failing
// member's own may stay. A failing sync reaches none of them. The next run
// pads what is left and leaves nothing behind.
TEST(GroupFailure, NoScratchCopyIsLeftBesideAWholeMessage) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const MailFixture fixture = nine_message_group();
  TempDir recorded;
  fixture.lay_out(recorded.path);
  const std::vector<TracedCall> calls = parse_trace(run_sbspacer_traced(recorded.path, {}).trace);
  struct Case {
    const char* what;
    std::string injection;
    const char* report;
    unsigned site;
    int replaced;           // messages 1 to this one are padded
    const char* kept_copy;  // the one scratch copy that may stay, or nullptr
  };
  const Case cases[] = {
      {"the delete of 5.msg refused",
       "inject=renameat2:error=EACCES:when=" +
           std::to_string(occurrence_of(calls, "renameat2",
                                        "\"5.$$$\", AT_FDCWD, \"5.msg\", RENAME_EXCHANGE")),
       "Path/File access error: 5.MSG", 0x0407, 4, nullptr},
      {"the group's sync failing", "inject=fsync:error=EIO:when=1", "Device I/O error: 1.$$$",
       0x0405, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir mail;
    fixture.lay_out(mail.path);
    TracedRun run = run_sbspacer_traced(mail.path, {"-e", c.injection});
    EXPECT_EQ(run.result.exit_status, 1);
    std::optional<FailureReport> report = failure_report(run.result.output);
    ASSERT_TRUE(report) << run.result.output;
    EXPECT_EQ(report->text, c.report);
    EXPECT_EQ(report->site, c.site);
    for (int i = 1; i <= 9; ++i) {
      const MessageCase& message = fixture.messages[static_cast<std::size_t>(i - 1)];
      EXPECT_EQ(read_file(mail.file(message.name)),
                i <= c.replaced ? message.padded : message.original)
          << message.name;
    }
    std::vector<std::string> copies;
    for (const std::string& entry : directory_names(mail.path)) {
      if (entry.find(".$$$") != std::string::npos) copies.push_back(entry);
    }
    EXPECT_EQ(copies,
              c.kept_copy ? std::vector<std::string>{c.kept_copy} : std::vector<std::string>{});
    EXPECT_EQ(promise_violations(mail.path, fixture, run.result), std::vector<std::string>{});

    ProcessResult next = run_sbspacer(mail.path);
    EXPECT_EQ(next.exit_status, 0) << next.output;
    EXPECT_NE(next.output.find("Rewrote " + std::to_string(9 - c.replaced) + " messages."),
              std::string::npos)
        << next.output;
    EXPECT_EQ(promise_violations(mail.path, fixture, next), std::vector<std::string>{});
  }
}

// A look-up or identity check is part of the call it serves and fails at
// that call's step, with the errno it met; twins alone keep 0501. A stat
// that fails after a rename that was made is no failed rename: the
// message is padded under its name. Each run is followed by one that ends
// normally with every message padded.
TEST(LookUpFailures, EachFailsAtTheStepItServes) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const MailFixture fixture = nine_message_group();
  TempDir recorded;
  fixture.lay_out(recorded.path);
  const std::vector<TracedCall> calls = parse_trace(run_sbspacer_traced(recorded.path, {}).trace);
  // The last stat of `name` before the first call of `next` naming `what`,
  // or the first one after it (`after`).
  auto stat_near = [&](const std::string& name, const std::string& next, const std::string& what,
                       bool after) -> std::size_t {
    std::size_t found = 0;
    bool passed = false;
    for (const TracedCall& call : calls) {
      if (call.name == next && call.line.find(what) != std::string::npos) {
        if (!after) return found;
        passed = true;
        continue;
      }
      if (call.name == "newfstatat" && call.line.find("\"" + name + "\"") != std::string::npos) {
        if (passed) return call.occurrence;
        found = call.occurrence;
      }
    }
    return 0;
  };
  struct Case {
    const char* what;
    std::size_t stat;
    unsigned site;
    bool first_padded;  // 1.msg padded when the run ends
    bool copy_kept;     // the failing member's own copy, 1.$$$, stays beside it
    const char* report;
  };
  const Case cases[] = {
      {"the run log's lock check", stat_near("sbspacer.log", "pwrite64", "", false), 0x0105, false,
       false, "Device I/O error: SBSPACER.LOG"},
      {"the identity check before a delete",
       stat_near("1.msg", "renameat2", "\"1.$$$\", AT_FDCWD, \"1.msg\"", false), 0x0407, false,
       false, "Device I/O error: 1.MSG"},
      // The exchange is taken back: the message as it was under its name.
      {"the check of what the exchange swapped out",
       stat_near("1.$$$", "renameat2", "\"1.$$$\", AT_FDCWD, \"1.msg\"", true), 0x0408, false,
       false, "Device I/O error: 1.$$$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.stat, 0u) << "the stat was not found in the recorded run";
    TempDir mail;
    fixture.lay_out(mail.path);
    const std::size_t last = c.stat;
    TracedRun run = run_sbspacer_traced(
        mail.path, {"-e", "inject=newfstatat:error=EIO:when=" + std::to_string(c.stat) + ".." +
                              std::to_string(last)});
    EXPECT_EQ(run.result.exit_status, 1);
    std::optional<FailureReport> report = failure_report(run.result.output);
    ASSERT_TRUE(report) << run.result.output;
    EXPECT_EQ(report->text, c.report);
    EXPECT_EQ(report->site, c.site);
    EXPECT_EQ(report->error_number, static_cast<unsigned>(EIO));
    EXPECT_EQ(read_file(mail.file("1.msg")),
              c.first_padded ? fixture.messages[0].padded : fixture.messages[0].original);
    EXPECT_EQ(file_exists(mail.file("1.$$$")), c.copy_kept);
    EXPECT_FALSE(file_exists(mail.file("2.$$$")));
    EXPECT_EQ(promise_violations(mail.path, fixture, run.result), std::vector<std::string>{});

    ProcessResult next = run_sbspacer(mail.path);
    EXPECT_EQ(next.exit_status, 0) << next.output;
    EXPECT_EQ(promise_violations(mail.path, fixture, next), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace sbspacer::testing
