// DOS names through the whole program: twins (entries whose names differ
// only in letter case) are never acted on, and every look-up stays right
// while other processes change the directory, with the index of the
// directory and without it (no inotify instance or no watch to be had).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/padding_oracle.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

const std::string kNeedsPadding = stored_message(
    "AREA:TEST\r\x01MSGID: 2:5020/316 1\rHello\r--- Ed\r * Origin: Here (2:5020/316)\r"
    "SEEN-BY: 50/128 5020/32\r\x01PATH: 5020/316\r");
const std::string kPadded = pad_seen_by_block_model(kNeedsPadding).text;
const std::string kNewcomer =
    stored_message_about("Just tossed", "AREA:TEST\rJust tossed\rSEEN-BY: 1/2\r\x01PATH: 1/2\r");

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// How the run answers look-ups: from its index, or by asking the file
// system where inotify fails it; with the built-in interpreter or the
// bundled one started for each command.
struct Mode {
  const char* name;
  bool comspec;
  std::vector<std::string> strace_arguments;
};

const std::vector<Mode> kModes = {
    {"Indexed", false, {}},
    {"IndexedComspec", true, {}},
    {"NoInotify", false, {"-e", "inject=inotify_init1:error=EMFILE"}},
    {"NoWatchLeft", false, {"-e", "inject=inotify_add_watch:error=ENOSPC"}},
};

std::vector<Mode> built_in_modes() {
  std::vector<Mode> modes;
  for (const Mode& mode : kModes) {
    if (!mode.comspec) modes.push_back(mode);
  }
  return modes;
}

std::string mode_name(const ::testing::TestParamInfo<Mode>& param_info) {
  return param_info.param.name;
}

void PrintTo(const Mode& mode, std::ostream* out) {
  *out << mode.name;
}

ProcessResult run_in_mode(const Mode& mode, const std::string& directory,
                          std::vector<std::string> strace_arguments = {},
                          std::vector<std::string> environment = {}) {
  if (mode.comspec) environment.push_back("COMSPEC=" + interpreter_program());
  strace_arguments.insert(strace_arguments.begin(), mode.strace_arguments.begin(),
                          mode.strace_arguments.end());
  if (strace_arguments.empty()) return run_sbspacer(directory, environment);
  return run_sbspacer_traced(directory, strace_arguments, environment).result;
}

class DosNames : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (!GetParam().strace_arguments.empty() && strace_program().empty()) {
      GTEST_SKIP() << "strace is not installed";
    }
  }
};

INSTANTIATE_TEST_SUITE_P(LookUps, DosNames, ::testing::ValuesIn(kModes), mode_name);

// The program's own look-ups, with the built-in interpreter in the process.
class DosNamesBuiltIn : public DosNames {};

INSTANTIATE_TEST_SUITE_P(LookUps, DosNamesBuiltIn, ::testing::ValuesIn(built_in_modes()),
                         mode_name);

struct Planted {
  std::string name;
  std::string bytes;
  bool twin;  // one of the entries that answer to one name
};

struct TwinCase {
  std::string name;
  std::vector<Planted> entries;
  std::string clash;  // what the failure report names
};

const std::vector<TwinCase> kTwinCases = {
    {"PairBothToPad",
     {{"1.MSG", kNeedsPadding, true}, {"1.msg", kNeedsPadding, true}},
     "1.MSG, 1.msg"},
    {"PairOneToPad", {{"1.MSG", kNeedsPadding, true}, {"1.msg", kPadded, true}}, "1.MSG, 1.msg"},
    {"ThreeSpellings",
     {{"abc.msg", kNeedsPadding, true},
      {"ABC.MSG", kNeedsPadding, true},
      {"Abc.Msg", kPadded, true}},
     "ABC.MSG, Abc.Msg, abc.msg"},
    {"ManyLetters",
     {{"MAAAAAB.MSG", kNeedsPadding, true}, {"maaaaab.msg", kNeedsPadding, true}},
     "MAAAAAB.MSG, maaaaab.msg"},
    {"AmongOrdinaryMessages",
     {{"1.msg", kNeedsPadding, false},
      {"AB.MSG", kNeedsPadding, true},
      {"ab.msg", kPadded, true},
      {"zz.msg", kNeedsPadding, false}},
     "AB.MSG, ab.msg"},
    {"ScratchName",
     {{"A.MSG", kNeedsPadding, false}, {"a.$$$", "left over", true}, {"A.$$$", "another", true}},
     "A.$$$, a.$$$"},
    {"RunLog",
     {{"1.msg", kNeedsPadding, false},
      {"SBSPACER.LOG", "old\r\n", true},
      {"sbspacer.log", "older\r\n", true}},
     "SBSPACER.LOG, sbspacer.log"},
    {"Listing",
     {{"1.msg", kNeedsPadding, false}, {"TEMP", "upper", true}, {"temp", "lower", true}},
     "TEMP, temp"},
};

// Each twin as it was under its own name; every other entry as it was or
// padded under one name answering to its own; nothing else but the run log
// and the listing.
std::vector<std::string> twin_violations(const std::string& directory, const TwinCase& twins) {
  std::vector<std::string> wrong;
  const std::vector<std::string> entries = directory_names(directory);
  for (const Planted& planted : twins.entries) {
    if (planted.twin) {
      if (!file_exists(directory + "/" + planted.name)) {
        wrong.push_back(planted.name + " is gone");
      } else if (read_file(directory + "/" + planted.name) != planted.bytes) {
        wrong.push_back(planted.name + " was changed");
      }
      continue;
    }
    std::vector<std::string> answering;
    for (const std::string& entry : entries) {
      if (lower(entry) == lower(planted.name)) answering.push_back(entry);
    }
    if (answering.size() != 1) {
      wrong.push_back(std::to_string(answering.size()) + " entries answer to " + planted.name);
      continue;
    }
    const std::string bytes = read_file(directory + "/" + answering.front());
    if (bytes != planted.bytes && bytes != pad_seen_by_block_model(planted.bytes).text) {
      wrong.push_back(answering.front() + " is neither as it was nor padded");
    }
  }
  for (const std::string& entry : entries) {
    bool known = lower(entry) == "sbspacer.log" || lower(entry) == "temp";
    for (const Planted& planted : twins.entries)
      known = known || lower(entry) == lower(planted.name);
    if (!known) wrong.push_back("unexpected entry " + entry);
  }
  return wrong;
}

TEST_P(DosNames, TwinsAreNeverActedOnRunAfterRun) {
  run_in_parallel(kTwinCases.size(), [&](std::size_t index) {
    const TwinCase& twins = kTwinCases[index];
    TempDir mail;
    for (const Planted& planted : twins.entries) write_file(mail.file(planted.name), planted.bytes);
    for (int run = 1; run <= 3; ++run) {
      ProcessResult result = run_in_mode(GetParam(), mail.path);
      // The log names a message left "In use", which the output does not.
      const std::string log = mail.file("sbspacer.log");
      const std::string seen =
          result.output + "\nthe run logs:\n" + (file_exists(log) ? read_file(log) : "(none)");
      EXPECT_EQ(result.exit_status, 1) << twins.name << " run " << run << "\n" << seen;
      std::optional<FailureReport> report = failure_report(result.output);
      EXPECT_TRUE(report && report->text == "File already exists: " + twins.clash)
          << twins.name << " run " << run << "\n"
          << seen;
      EXPECT_EQ(twin_violations(mail.path, twins), std::vector<std::string>{})
          << twins.name << " run " << run;
    }
  });
}

// An interpreter that leaves names in spellings the program did not ask
// for: the listing as TEMP, each renamed message as typed (N.MSG). With
// tools/twin present its first rename also tosses in 3.MSG beside 3.msg.
std::string renaming_interpreter(const TempDir& tools) {
  return stand_in_interpreter(tools,
                              "case \"$2\" in\n"
                              "  dir*) \"$REAL\" /C \"$2\" && mv temp TEMP ;;\n"
                              "  REN*) set -- $2\n"
                              "    mv \"$2\" \"$3\"\n"
                              "    if [ -e '" +
                                  tools.file("twin") + "' ] && [ ! -e '" + tools.file("made") +
                                  "' ]; then\n"
                                  "      printf tossed > 3.MSG; : > '" +
                                  tools.file("made") +
                                  "'\n"
                                  "    fi ;;\n"
                                  "esac");
}

TEST_P(DosNamesBuiltIn, InterpreterRenamingAndCreatingBehindTheProgramsBack) {
  TempDir tools;
  const std::string comspec = renaming_interpreter(tools);
  TempDir mail;
  for (const char* name : {"1.msg", "2.msg", "3.msg"}) write_file(mail.file(name), kNeedsPadding);
  ProcessResult clean = run_in_mode(GetParam(), mail.path, {}, {comspec});
  EXPECT_EQ(clean.exit_status, 0) << clean.output;
  EXPECT_EQ(directory_names(mail.path),
            (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "sbspacer.log"}));
  for (const char* name : {"1.MSG", "2.MSG", "3.MSG"}) {
    EXPECT_EQ(read_file(mail.file(name)), kPadded) << name;
  }
  EXPECT_NE(read_file(mail.file("sbspacer.log")).find("Rewrote 3 messages"), std::string::npos);

  TempDir tossed;
  write_file(tools.file("twin"), "");
  for (const char* name : {"1.msg", "2.msg", "3.msg"}) write_file(tossed.file(name), kNeedsPadding);
  ProcessResult twin = run_in_mode(GetParam(), tossed.path, {}, {comspec});
  EXPECT_EQ(twin.exit_status, 1) << twin.output;
  std::optional<FailureReport> report = failure_report(twin.output);
  EXPECT_TRUE(report && report->text == "File already exists: 3.MSG, 3.msg") << twin.output;
  EXPECT_EQ(read_file(tossed.file("1.MSG")), kPadded);
  EXPECT_EQ(read_file(tossed.file("2.MSG")), kPadded);
  EXPECT_EQ(read_file(tossed.file("3.msg")), kNeedsPadding);
  EXPECT_EQ(read_file(tossed.file("3.MSG")), "tossed");
}

// Waits for an event on the directory: on the directory itself when `name`
// is empty, else on that entry. False after ten seconds without one.
bool wait_for_event(int inotify_fd, const std::string& name) {
  alignas(inotify_event) char buffer[4096];
  for (int waited = 0; waited < 100; ++waited) {
    pollfd ready{inotify_fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    ssize_t got = read(inotify_fd, buffer, sizeof buffer);
    for (ssize_t offset = 0; offset < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      if (std::string(event->len > 0 ? event->name : "") == name) return true;
      offset += static_cast<ssize_t>(sizeof *event + event->len);
    }
  }
  return false;
}

// Another process changes the directory while the program is held in one
// system call (strace delays it), at the moment a test-side watch reports.
struct RaceCase {
  const char* name;
  std::string held;  // the strace injection that holds the program
  std::uint32_t event;
  std::string event_name;
  std::vector<std::string> created;  // by the other process, holding kNewcomer
  std::string report;
  std::map<std::string, std::string> after;  // every entry but the run log and the listing
};

const std::vector<RaceCase> kRaceCases = {
    // Between the two reads of the directory that fill the index (in the
    // listing where there is no index).
    {"WhileTheDirectoryIsRead",
     "inject=getdents64:delay_enter=1000000:when=2",
     IN_ACCESS,
     "",
     {"1.MSG"},
     "File already exists: 1.MSG, 1.msg",
     {{"1.MSG", kNewcomer}, {"1.msg", kNeedsPadding}, {"2.msg", kNeedsPadding}}},
    // While the scratch copy is synced: the message must not be deleted then.
    {"BeforeTheMessageIsDeleted",
     "inject=fsync:delay_enter=1000000:when=1",
     IN_CREATE,
     "1.$$$",
     {"1.MSG"},
     "File already exists: 1.MSG, 1.msg",
     // 2.msg's copy, written with 1.msg's in one group, went with the group's failure.
     {{"1.$$$", kPadded},
      {"1.MSG", kNewcomer},
      {"1.msg", kNeedsPadding},
      {"2.msg", kNeedsPadding}}},
    // Twins of the message's name, made once the exchange gave the name
    // to the padded copy: the check of the name cannot tell, the exchange
    // is taken back, and the copy is kept beside the twins it cannot be
    // told from.
    {"AfterTheExchange",
     "inject=renameat2:delay_exit=1000000:when=1",
     IN_MOVED_FROM,
     "1.msg",
     {"1.MSG", "1.Msg"},
     "File already exists: 1.MSG, 1.Msg, 1.msg",
     {{"1.$$$", kPadded},
      {"1.MSG", kNewcomer},
      {"1.Msg", kNewcomer},
      {"1.msg", kNeedsPadding},
      {"2.msg", kNeedsPadding}}},
};

TEST_P(DosNamesBuiltIn, ChangesByAnotherProcessDuringTheRunAreSeen) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  run_in_parallel(kRaceCases.size(), [&](std::size_t index) {
    const RaceCase& race = kRaceCases[index];
    TempDir mail;
    write_file(mail.file("1.msg"), kNeedsPadding);
    write_file(mail.file("2.msg"), kNeedsPadding);
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, mail.path.c_str(), race.event), 0);
    ProcessResult result;
    std::thread program([&] { result = run_in_mode(GetParam(), mail.path, {"-e", race.held}); });
    const bool seen = wait_for_event(watch, race.event_name);
    for (const std::string& name : race.created) write_file(mail.file(name), kNewcomer);
    program.join();
    close(watch);
    ASSERT_TRUE(seen) << race.name;
    EXPECT_EQ(result.exit_status, 1) << race.name << "\n" << result.output;
    std::optional<FailureReport> report = failure_report(result.output);
    EXPECT_TRUE(report && report->text == race.report) << race.name << "\n" << result.output;
    std::map<std::string, std::string> after;
    for (const std::string& entry : directory_names(mail.path)) {
      if (entry != "sbspacer.log" && entry != "temp") after[entry] = read_file(mail.file(entry));
    }
    EXPECT_EQ(after, race.after) << race.name;
  });
}

// A look-up costs the same for any name: no directory read per look-up
// and no asking for spellings that are not there, even for names with
// many letters.
TEST(DosNamesIndexed, LookUpsReadTheDirectoryOnceAndAskForNoMissingName) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  const std::vector<std::string> names = {"MAAAAAB.MSG", "maaaaac.msg", "MaaAAad.Msg",
                                          "MAAAAAE.MSG"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    write_file(mail.file(names[i]), i % 2 == 0 ? kNeedsPadding : kPadded);
  }
  TracedRun run = run_sbspacer_traced(mail.path, {"-e", "trace=%file,getdents64"});
  ASSERT_EQ(run.result.exit_status, 0) << run.result.output;
  int directory_reads = 0;
  std::vector<std::string> missing;
  for (const TracedCall& call : parse_trace(run.trace)) {
    if (call.name == "openat" && call.line.find("O_DIRECTORY") != std::string::npos &&
        call.line.find("O_NONBLOCK") != std::string::npos) {
      // opendir: the index, the listing, and the index again once its
      // watch is set up at the first message to pad
      ++directory_reads;
    }
    if (call.in_program && call.line.find("ENOENT") != std::string::npos)
      missing.push_back(call.line);
  }
  EXPECT_EQ(directory_reads, 3);
  EXPECT_EQ(missing, std::vector<std::string>{});
  for (std::size_t i = 0; i < names.size(); i += 2) {
    EXPECT_EQ(read_file(mail.file(lower(names[i]))), kPadded) << names[i];
  }
}

}  // namespace
}  // namespace sbspacer::testing
