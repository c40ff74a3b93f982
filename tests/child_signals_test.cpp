// What each program leaves its children of the user's signal settings:
// sbspacer's interpreter, which must not be broken off mid REN but must
// still end on a stop request, and sbspacer-areas' runs of sbspacer, which
// start as the user started sbspacer-areas. Read from /proc of the real
// children, started under `env`, which sets the user's side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/mail_dir.h"
#include "support/programs.h"
#include "support/test_support.h"
#include "support/three_outcomes.h"

namespace sbspacer::testing {
namespace {

struct ChildSignalsCase {
  const char* what;
  bool areas;                     // the child of sbspacer-areas, not sbspacer's interpreter
  std::vector<std::string> user;  // env's options: the settings the program starts with
  std::vector<int> ignored;       // in the child
  std::vector<int> not_ignored;   // in the child
  std::vector<int> blocked;       // in the child
  std::vector<int> not_blocked;   // in the child
};

bool has_signal(const std::string& line, int signal_number) {
  const unsigned long long mask =
      std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 16);
  return ((mask >> (signal_number - 1)) & 1) != 0;
}

// A Perl stand-in (a shell would clear the mask it inherits) that notes the
// signal settings it started with, then goes on with `then`.
void write_noting_program(const std::string& path, const std::string& perl,
                          const std::string& notes, const std::string& then) {
  write_file(path, "#!" + perl +
                       "\n"
                       "open(my $status, '<', '/proc/self/status') or die;\n"
                       "open(my $notes, '>>', '" +
                       notes +
                       "') or die;\n"
                       "while (<$status>) { print $notes $_ if /^Sig(Blk|Ign):/; }\n"
                       "close $notes;\n" +
                       then);
  chmod(path.c_str(), 0755);
}

TEST(ChildSignals, EachChildStartsWithTheSettingsItsProgramGivesIt) {
  const std::string perl = program_on_path("perl");
  const std::string env = program_on_path("env");
  if (perl.empty() || env.empty()) GTEST_SKIP() << "perl or env is not installed";
  const ChildSignalsCase cases[] = {
      {"the interpreter, the user's settings at their defaults",
       false,
       {},
       {SIGINT, SIGQUIT, SIGXFSZ},
       {SIGTERM, SIGHUP, SIGTSTP, SIGPIPE, SIGIO, SIGUSR1},
       {},
       {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1}},
      {"the interpreter, under nohup with Ctrl-Z ignored and SIGUSR1 blocked",
       false,
       {"--ignore-signal=HUP", "--ignore-signal=TSTP", "--block-signal=USR1"},
       {SIGINT, SIGQUIT, SIGXFSZ, SIGHUP, SIGTSTP},
       {SIGTERM, SIGPIPE, SIGIO},
       {SIGUSR1},
       {SIGTERM, SIGHUP}},
      {"a run of sbspacer-areas, the user's settings at their defaults",
       true,
       {},
       {},
       {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ, SIGTSTP},
       {},
       {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1}},
      {"a run of sbspacer-areas, SIGQUIT and SIGXFSZ ignored and SIGUSR1 blocked",
       true,
       {"--ignore-signal=QUIT", "--ignore-signal=XFSZ", "--block-signal=USR1"},
       {SIGQUIT, SIGXFSZ},
       {SIGINT, SIGTERM, SIGHUP, SIGPIPE},
       {SIGUSR1},
       {SIGINT, SIGTERM, SIGHUP, SIGPIPE}},
  };
  for (const ChildSignalsCase& c : cases) {
    TempDir mail;
    TempDir tools;
    const MessageCase message = three_outcome_fixture().messages.front();
    write_file(mail.file("1.msg"), message.original);
    const std::string notes = tools.file("signals");
    std::vector<std::string> argv = {env};
    argv.insert(argv.end(), c.user.begin(), c.user.end());
    RunOptions options;
    if (c.areas) {
      // sbspacer-areas runs the sbspacer beside it: here, the stand-in.
      const std::string areas = tools.file("sbspacer-areas");
      write_file(areas, read_file(SBSPACER_AREAS_PROGRAM));
      chmod(areas.c_str(), 0755);
      write_noting_program(tools.file("sbspacer"), perl, notes, "exit 0;\n");
      argv.insert(argv.end(), {areas, mail.path});
    } else {
      const std::string stand_in = tools.file("interpreter.pl");
      write_noting_program(stand_in, perl, notes,
                           "exec '" + interpreter_program() + "', @ARGV or die;\n");
      options.directory = mail.path;
      options.environment = {"COMSPEC=" + stand_in};
      argv.push_back(sbspacer_program());
    }
    ProcessResult run = run_process(argv, options);
    if (!c.areas) {
      EXPECT_EQ(run.exit_status, 0) << c.what << "\n" << run.output;
    }

    const std::string lines = read_file(notes);
    std::vector<std::string> blocked;
    std::vector<std::string> ignored;
    for (std::size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = lines.substr(start, end - start);
      (line.rfind("SigBlk:", 0) == 0 ? blocked : ignored).push_back(line);
    }
    // The interpreter runs the listing and the rename; sbspacer-areas one run.
    ASSERT_EQ(ignored.size(), c.areas ? 1u : 2u) << c.what << "\n" << lines;
    ASSERT_EQ(blocked.size(), ignored.size()) << c.what << "\n" << lines;
    for (const std::string& line : ignored) {
      for (int s : c.ignored) EXPECT_TRUE(has_signal(line, s)) << c.what << ": " << strsignal(s);
      for (int s : c.not_ignored)
        EXPECT_FALSE(has_signal(line, s)) << c.what << ": " << strsignal(s);
    }
    for (const std::string& line : blocked) {
      for (int s : c.blocked) EXPECT_TRUE(has_signal(line, s)) << c.what << ": " << strsignal(s);
      for (int s : c.not_blocked)
        EXPECT_FALSE(has_signal(line, s)) << c.what << ": " << strsignal(s);
    }
    // The listing's interpreter stops with the job; the rename's runs while
    // the message is aside, and a job stop waits in it as in the program.
    if (!c.areas) {
      for (int s : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        EXPECT_FALSE(has_signal(blocked[0], s)) << c.what << ": " << strsignal(s);
        EXPECT_TRUE(has_signal(blocked[1], s)) << c.what << ": " << strsignal(s);
      }
    }
  }
}

// A program started with SIGCHLD ignored (by a daemon that does not reap
// its children) would have each child reaped by the kernel, and no wait
// could tell how it ended: a listing's interpreter that ended with status 1
// would pass for one that ended well, and every run of sbspacer-areas would
// be told as never started though it padded its area.
TEST(ChildSignals, ChildEndsAreToldWhenTheUserIgnoresThem) {
  const std::string env = program_on_path("env");
  if (env.empty()) GTEST_SKIP() << "env is not installed";
  {
    TempDir mail;
    TempDir tools;
    const MessageCase message = three_outcome_fixture().messages.front();
    write_file(mail.file("1.msg"), message.original);
    RunOptions options;
    options.directory = mail.path;
    options.environment = {stand_in_interpreter(tools,
                                                "case \"$2\" in\n  dir*) \"$REAL\" \"$@\"; exit 1 "
                                                ";;\n  *) exec \"$REAL\" \"$@\" ;;\nesac")};
    ProcessResult run = run_process({env, "--ignore-signal=CHLD", sbspacer_program()}, options);
    EXPECT_EQ(run.exit_status, 1) << run.output;
    EXPECT_NE(run.output.find("Incomplete listing: the interpreter ended with status 1"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(read_file(mail.file("1.msg")), message.original);
  }
  {
    TempDir root;
    const std::string area = root.file("area");
    mkdir(area.c_str(), 0755);
    const MessageCase message = three_outcome_fixture().messages.front();
    write_file(area + "/1.msg", message.original);
    RunOptions options;
    options.directory = root.path;
    ProcessResult run =
        run_process({env, "--ignore-signal=CHLD", SBSPACER_AREAS_PROGRAM, area}, options);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(read_file(area + "/1.msg"), message.padded);
  }
}

}  // namespace
}  // namespace sbspacer::testing
