// sbspacer-areas over several real mail directories: every area is padded
// even after one fails, only failures are told, one line each, and the exit
// status says whether any area failed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/area_messages.h"
#include "support/fault_injection.h"
#include "support/held_run.h"
#include "support/mail_dir.h"
#include "support/padding_oracle.h"
#include "support/programs.h"
#include "support/split_output.h"
#include "support/test_support.h"
#include "support/tmux_terminal.h"

namespace sbspacer::testing {
namespace {

// The tests run sbspacer-areas as a child process over temporary directories, then compare its
// exit status, its two output streams and the bytes left in the messages. Helpers lay out areas
// holding a message equal to kNeedsPadding, and a padded area is recognised by kPadded in the same
// file. Where the outcome depends on timing, a test fills in its own RunOptions with a substitute
// interpreter that stops or signals a run at its listing. Such a gate has to be reached before
// anything is checked against it, and opened before the held run is waited for.
SplitResult run_areas(const std::vector<std::string>& arguments, const std::string& directory) {
  std::vector<std::string> argv = {kAreasProgram};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunOptions options;
  options.directory = directory;
  return run_splitting_output(argv, options);
}

// Areas "one", "two", "three" under `root`, each with a message to pad.
std::vector<std::string> make_areas(const TempDir& root) {
  std::vector<std::string> areas;
  for (const char* name : {"one", "two", "three"}) {
    areas.push_back(root.file(name));
    mkdir(areas.back().c_str(), 0755);
    write_file(areas.back() + "/1.msg", kSeenByOnly);
  }
  return areas;
}

// Areas "a0" .. "a<count-1>" under `root`, each with a message to pad.
std::vector<std::string> make_numbered_areas(const TempDir& root, std::size_t count) {
  std::vector<std::string> areas;
  for (std::size_t i = 0; i < count; ++i) {
    areas.push_back(root.file("a" + std::to_string(i)));
    mkdir(areas.back().c_str(), 0755);
    write_file(areas.back() + "/1.msg", kSeenByOnly);
  }
  return areas;
}

// A run log that is a symbolic link is refused: the area fails at once.
void make_failing(const std::string& area) {
  // The link's target is relative, so it leads to the area's own message: a run that wrote through
  // the link would change 1.msg. A failed assertion returns from this helper and not from the
  // calling test.
  ASSERT_EQ(symlink("1.msg", (area + "/sbspacer.log").c_str()), 0);
}

// This is the part of the line after the area's path, with its leading colon and closing newline,
// so that "sbspacer-areas: " + area + this text makes one whole line.
const std::string kLinkedLogReport =
    ": Path/File access error: SBSPACER.LOG in module SBSPACER at address 0101:0028\n";

// Whether the area's run has ended normally: its run log holds the elapsed time.
bool area_done(const std::string& area) {
  // The existence check comes first because this is polled while an area may not have a log yet.
  // The words are looked for anywhere in the log, so the answer means something only for an area
  // without an earlier run's block.
  return file_exists(area + "/sbspacer.log") &&
         read_file(area + "/sbspacer.log").find("Program took") != std::string::npos;
}

TEST(Areas, EveryAreaEndingNormallyPrintsNothing) {
  TempDir root;
  const std::vector<std::string> areas = make_areas(root);

  SplitResult run = run_areas(areas, root.path);

  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "");
  for (const std::string& area : areas) {
    EXPECT_EQ(read_file(area + "/1.msg"), kSeenByOnlyPadded) << area;
    EXPECT_EQ(directory_names(area), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
  }
}

TEST(Areas, AFailingAreaIsToldInOneLineAndTheNextIsStillPadded) {
  TempDir root;
  const std::vector<std::string> areas = make_areas(root);
  // A run log that is a symbolic link is refused: the second area fails at once.
  ASSERT_EQ(symlink("1.msg", (areas[1] + "/sbspacer.log").c_str()), 0);

  SplitResult run = run_areas(areas, root.path);

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors,
            "sbspacer-areas: " + areas[1] +
                ": Path/File access error: SBSPACER.LOG in module SBSPACER at address 0101:0028\n");
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kSeenByOnlyPadded);
  EXPECT_EQ(read_file(areas[1] + "/1.msg"), kSeenByOnly);
  EXPECT_EQ(read_file(areas[2] + "/1.msg"), kSeenByOnlyPadded);
}

TEST(Areas, AreasThatCannotBeEnteredAreToldByName) {
  TempDir root;
  const std::vector<std::string> areas = make_areas(root);
  write_file(root.file("plain"), "");

  SplitResult run = run_areas({areas[0], "missing", "plain", areas[2]}, root.path);

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors,
            "sbspacer-areas: missing: No such file or directory\n"
            "sbspacer-areas: plain: Not a directory\n");
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kSeenByOnlyPadded);
  EXPECT_EQ(read_file(areas[2] + "/1.msg"), kSeenByOnlyPadded);
  EXPECT_EQ(directory_names(root.path), (std::vector<std::string>{"one", "plain", "three", "two"}));
}

TEST(Areas, TakesTheAreasFromACrashmailConfiguration) {
  TempDir root;
  const std::vector<std::string> areas = make_areas(root);
  write_file(root.file("crashmail.prefs"),
             "AKA 2:200/1.0\n"
             "NETMAIL \"NETMAIL\" 2:200/1.0 MSG \"" +
                 areas[2] +
                 "\"\n"
                 "AREA \"ONE\" 2:200/1.0 MSG \"" +
                 areas[0] +
                 "\"\n"
                 "AREA \"TWO\" 2:200/1.0 JAM \"" +
                 areas[1] + "\"\n");

  SplitResult run = run_areas({"--crashmail-prefs", "crashmail.prefs", areas[1]}, root.path);

  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kSeenByOnlyPadded);  // from the configuration
  EXPECT_EQ(read_file(areas[1] + "/1.msg"), kSeenByOnlyPadded);  // named on the command line
  EXPECT_EQ(directory_names(areas[2]), std::vector<std::string>{"1.msg"});  // netmail: not taken
}

TEST(Areas, AConfigurationWithoutAreasToPadIsAFailure) {
  TempDir root;
  // This configuration is well formed but offers nothing to pad; its path /x does not have to
  // exist.
  write_file(root.file("jam.prefs"), "AREA \"ONE\" 2:200/1.0 JAM \"/x\"\n");
  struct Case {
    std::string file;
    std::string error;
  };
  // The second file is not created, so a configuration that cannot be opened and one with no
  // usable area are told apart by their text.
  for (const Case& c : {Case{"jam.prefs", "no AREA in the MSG messagebase"},
                        Case{"missing.prefs", "No such file or directory"}}) {
    SplitResult run = run_areas({"--crashmail-prefs", c.file}, root.path);

    EXPECT_EQ(run.exit_status, 1);
    // The line names the configuration file in the place where an area's failure names the area.
    EXPECT_EQ(run.errors, "sbspacer-areas: " + c.file + ": " + c.error + "\n");
  }
}

TEST(Areas, CommandLinesItDoesNotUnderstandAreRefused) {
  TempDir root;
  const std::vector<std::string> areas = make_areas(root);
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{},
                                             {"-x", areas[0]},
                                             {"--crashmail-prefs"},
                                             {"--version", areas[0]},
                                             {"--jobs", "0", areas[0]},
                                             {"-j", "65", areas[0]},
                                             {"--jobs", "2x", areas[0]},
                                             {"--jobs", "-1", areas[0]},
                                             {areas[0], "-j"},
                                             {"--lock-wait", "-1", areas[0]},
                                             {"--lock-wait", "", areas[0]}}) {
    SplitResult run = run_areas(arguments, root.path);

    EXPECT_EQ(run.exit_status, 2) << ::testing::PrintToString(arguments);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors,
              "Usage: sbspacer-areas [--jobs N] [--verbose] [--lock-wait SECONDS] "
              "[--crashmail-prefs FILE]... [DIR...] (see man sbspacer-areas)\n");
  }
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kSeenByOnly);
  EXPECT_EQ(directory_names(areas[0]), std::vector<std::string>{"1.msg"});

  SplitResult version = run_areas({"--version"}, root.path);
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.output, "sbspacer-areas " SBSPACER_VERSION_TEXT "\n");
  EXPECT_EQ(version.errors, "");
}

// The help goes to standard output, as Debian's tools give it, naming every
// option; it pads nothing, whatever else the line holds.
TEST(Areas, HelpNamesEveryOptionOnStandardOutput) {
  TempDir root;
  const std::vector<std::string> areas = make_areas(root);
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help"}, {"--jobs", "0", "--help", areas[0]}}) {
    SplitResult help = run_areas(arguments, root.path);

    EXPECT_EQ(help.exit_status, 0) << ::testing::PrintToString(arguments);
    EXPECT_EQ(help.errors, "");
    EXPECT_EQ(help.output.rfind("Usage: sbspacer-areas ", 0), 0u) << help.output;
    for (const char* option : {"--crashmail-prefs FILE", "-j, --jobs N", "--verbose",
                               "--lock-wait SECONDS", "--help", "--version"}) {
      EXPECT_NE(help.output.find(option), std::string::npos) << option;
    }
  }
  EXPECT_EQ(directory_names(areas[0]), std::vector<std::string>{"1.msg"});
}

TEST(Areas, DashDashEndsTheOptions) {
  TempDir root;
  const std::string area = root.file("-area");
  mkdir(area.c_str(), 0755);
  write_file(area + "/1.msg", kSeenByOnly);

  SplitResult run = run_areas({"--", "-area"}, root.path);

  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_EQ(read_file(area + "/1.msg"), kSeenByOnlyPadded);
}

TEST(Areas, AStopRequestLetsTheAreaBeingPaddedFinishAndSkipsTheRest) {
  TempDir root;
  TempDir tools;
  const std::vector<std::string> areas = make_areas(root);
  // The interpreter of the first area's listing sends SIGTERM to
  // sbspacer-areas (its parent's parent), as systemd stops the service.
  const std::string comspec = stand_in_interpreter(
      tools, "kill -TERM \"$(cut -d' ' -f4 /proc/$PPID/stat)\"\nexec \"$REAL\" \"$@\"");
  RunOptions options;
  options.directory = root.path;
  options.environment = {comspec};

  SplitResult run =
      run_splitting_output({kAreasProgram, "--jobs", "1", areas[0], areas[1], areas[2]}, options);

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "sbspacer-areas: " + areas[1] +
                            ": not padded: stopped by a signal\n"
                            "sbspacer-areas: " +
                            areas[2] + ": not padded: stopped by a signal\n");
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kSeenByOnlyPadded);
  EXPECT_EQ(read_file(areas[1] + "/1.msg"), kSeenByOnly);
  EXPECT_EQ(directory_names(areas[2]), std::vector<std::string>{"1.msg"});
}

// The first area is held at its listing until every other area has ended:
// its lines still come first, each area's line in the order given.
TEST(Areas, AreasPaddedAtOnceAreToldInTheOrderGiven) {
  TempDir root;
  TempDir tools;
  std::vector<std::string> areas = make_numbered_areas(root, 8);
  make_failing(areas[2]);
  make_failing(areas[5]);
  areas.insert(areas.begin() + 6, root.file("missing"));
  AreaGates gates(tools, {"a0"});
  RunOptions options;
  options.directory = root.path;
  options.environment = {gates.comspec()};
  std::vector<std::string> argv = {kAreasProgram, "--jobs", "4", "--verbose"};
  argv.insert(argv.end(), areas.begin(), areas.end());

  BackgroundRun background(argv, options);
  ASSERT_TRUE(gates.reached("a0"));
  for (std::size_t i : {1u, 3u, 4u, 7u, 8u}) {
    EXPECT_TRUE(eventually([&] { return area_done(areas[i]); })) << areas[i];
  }
  EXPECT_FALSE(background.ended());
  ASSERT_TRUE(gates.open("a0"));
  SplitResult run = background.finish();

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "sbspacer-areas: " + areas[2] + kLinkedLogReport +
                            "sbspacer-areas: " + areas[5] + kLinkedLogReport +
                            "sbspacer-areas: " + areas[6] + ": No such file or directory\n");
  std::string expected_output;
  for (std::size_t i : {0u, 1u, 3u, 4u, 7u, 8u}) {
    expected_output +=
        "sbspacer-areas: " + areas[i] + ": Processed 1 messages.  Rewrote 1 messages.\n";
    EXPECT_EQ(read_file(areas[i] + "/1.msg"), kSeenByOnlyPadded) << areas[i];
  }
  EXPECT_EQ(run.output, expected_output);
  EXPECT_EQ(read_file(areas[2] + "/1.msg"), kSeenByOnly);
  EXPECT_EQ(read_file(areas[5] + "/1.msg"), kSeenByOnly);
}

TEST(Areas, VerboseTellsEachAreasCountsAndNothingElse) {
  TempDir root;
  const std::vector<std::string> areas = make_areas(root);
  write_file(areas[0] + "/2.msg", kSeenByOnlyPadded);
  write_file(areas[0] + "/3.msg", stored_message("No SEEN-BY here\r"));
  unlink((areas[2] + "/1.msg").c_str());

  SplitResult run = run_areas({"--verbose", areas[0], areas[1], areas[2]}, root.path);

  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.output,
            "sbspacer-areas: " + areas[0] + ": Processed 3 messages.  Rewrote 1 messages.\n" +
                "sbspacer-areas: " + areas[1] + ": Processed 1 messages.  Rewrote 1 messages.\n" +
                "sbspacer-areas: " + areas[2] + ": Processed 0 messages.  Rewrote 0 messages.\n");
}

// The tosser makes an area's directory with its first message: until
// then the area is empty, while a directory named that is missing is a mistake.
TEST(Areas, AConfiguredAreaWithoutItsDirectoryYetIsAnEmptyArea) {
  TempDir root;
  const std::vector<std::string> areas = make_areas(root);
  write_file(root.file("crashmail.prefs"), "AREA \"ONE\" 2:200/1.0 MSG \"" + areas[0] +
                                               "\"\n"
                                               "AREA \"NEW\" 2:200/1.0 MSG \"" +
                                               root.file("new") + "\"\n");

  for (bool verbose : {false, true}) {
    std::vector<std::string> arguments = {"--crashmail-prefs", "crashmail.prefs"};
    if (verbose) arguments.push_back("--verbose");
    SplitResult configured = run_areas(arguments, root.path);

    EXPECT_EQ(configured.exit_status, 0) << configured.errors;
    EXPECT_EQ(configured.errors, "");
    EXPECT_EQ(configured.output, verbose ? "sbspacer-areas: " + areas[0] +
                                               ": Processed 1 messages.  Rewrote 0 messages.\n"
                                               "sbspacer-areas: " +
                                               root.file("new") + ": no directory\n"
                                         : "");
    EXPECT_EQ(read_file(areas[0] + "/1.msg"), kSeenByOnlyPadded);
  }
  EXPECT_FALSE(file_exists(root.file("new")));

  SplitResult named = run_areas({"--crashmail-prefs", "crashmail.prefs", "new"}, root.path);

  EXPECT_EQ(named.exit_status, 1);
  EXPECT_EQ(named.errors, "sbspacer-areas: new: No such file or directory\n");
}

// The first two areas meet at their listings; the first then sends
// SIGTERM to sbspacer-areas and waits for it to be taken before both go
// on. Both end their runs normally; no other area is started.
TEST(Areas, AStopRequestDuringAParallelRunStartsNoNewArea) {
  TempDir root;
  TempDir tools;
  const std::vector<std::string> areas = make_numbered_areas(root, 5);
  mkfifo(tools.file("met").c_str(), 0600);
  mkfifo(tools.file("sent").c_str(), 0600);
  const std::string comspec =
      stand_in_interpreter(tools, "T='" + tools.path +
                                      "'\n"
                                      "case \"${PWD##*/}:$2\" in\n"
                                      "  a0:dir*)\n"
                                      "    timeout --foreground 60 cat \"$T/met\" > /dev/null\n"
                                      "    areas=$(cut -d' ' -f4 /proc/$PPID/stat)\n"
                                      "    kill -TERM \"$areas\"\n"
                                      "    timeout --foreground 60 sh -c 'while grep -q "
                                      "\"^ShdPnd:.*[1-9a-f]\" \"$1\"; do :; done' \\\n"
                                      "      sh /proc/$areas/status\n"
                                      "    echo sent > \"$T/sent\" ;;\n"
                                      "  a1:dir*)\n"
                                      "    echo met > \"$T/met\"\n"
                                      "    timeout --foreground 60 cat \"$T/sent\" > /dev/null ;;\n"
                                      "esac\n"
                                      "exec \"$REAL\" \"$@\"");
  RunOptions options;
  options.directory = root.path;
  options.environment = {comspec};
  std::vector<std::string> argv = {kAreasProgram, "--jobs", "2"};
  argv.insert(argv.end(), areas.begin(), areas.end());

  SplitResult run = run_splitting_output(argv, options);

  EXPECT_EQ(run.exit_status, 1);
  std::string expected_errors;
  for (std::size_t i = 2; i < areas.size(); ++i) {
    expected_errors += "sbspacer-areas: " + areas[i] + ": not padded: stopped by a signal\n";
    EXPECT_EQ(directory_names(areas[i]), std::vector<std::string>{"1.msg"});
  }
  EXPECT_EQ(run.errors, expected_errors);
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kSeenByOnlyPadded);
  EXPECT_EQ(read_file(areas[1] + "/1.msg"), kSeenByOnlyPadded);
}

// One run is held in the middle area while another pads the same areas:
// the area it holds is not the second run's failure, and once the first
// goes on it finds nothing left to pad.
TEST(Areas, TwoRunsOverTheSameAreasAreQuietAndPadEachMessageOnce) {
  TempDir root;
  TempDir tools;
  const std::vector<std::string> areas = make_numbered_areas(root, 6);
  AreaGates gates(tools, {"a3"});
  RunOptions held_options;
  held_options.directory = root.path;
  held_options.environment = {gates.comspec()};
  std::vector<std::string> argv = {kAreasProgram, "--jobs", "1", "--verbose"};
  argv.insert(argv.end(), areas.begin(), areas.end());

  BackgroundRun held(argv, held_options);
  ASSERT_TRUE(gates.reached("a3"));
  SplitResult second = run_areas(std::vector<std::string>(argv.begin() + 1, argv.end()), root.path);
  ASSERT_TRUE(gates.open("a3"));
  SplitResult first = held.finish();

  EXPECT_EQ(second.exit_status, 0) << second.errors;
  EXPECT_EQ(second.errors, "");
  EXPECT_NE(second.output.find("sbspacer-areas: " + areas[3] +
                               ": padded by another run at the same time\n"),
            std::string::npos)
      << second.output;
  EXPECT_EQ(first.exit_status, 0) << first.errors;
  EXPECT_EQ(first.errors, "");
  EXPECT_NE(first.output.find(areas[5] + ": Processed 1 messages.  Rewrote 0 messages.\n"),
            std::string::npos)
      << first.output;
  for (const std::string& area : areas)
    EXPECT_EQ(read_file(area + "/1.msg"), kSeenByOnlyPadded) << area;

  // Started together, a few times, each run at its default number of areas at once.
  for (int trial = 0; trial < 4; ++trial) {
    TempDir trial_root;
    const std::vector<std::string> trial_areas = make_numbered_areas(trial_root, 12);
    SplitResult both[2];
    run_in_parallel(2, [&](std::size_t i) { both[i] = run_areas(trial_areas, trial_root.path); });
    for (const SplitResult& one : both) {
      EXPECT_EQ(one.exit_status, 0) << one.errors;
      EXPECT_EQ(one.errors, "");
    }
    for (const std::string& area : trial_areas) {
      PaddingVerdict verdict = check_padding(kSeenByOnly, read_file(area + "/1.msg"));
      EXPECT_EQ(verdict.problem, "") << area;
      EXPECT_EQ(verdict.spaces_inserted, 1u) << area;
    }
  }
}

// A run stopped (Ctrl-Z, SIGSTOP) holds its area's lock and pads nothing:
// that area is a failure naming the process, not "padded by another run",
// and the other areas are padded as ever.
TEST(Areas, AnAreaHeldByAStoppedRunIsAFailureNamingIt) {
  TempDir root;
  TempDir tools;
  const std::vector<std::string> areas = make_numbered_areas(root, 3);
  AreaGates gates(tools, {"a1"});
  RunOptions held_options;
  held_options.directory = areas[1];
  held_options.environment = {gates.comspec()};
  BackgroundRun held({sbspacer_program()}, held_options);
  ASSERT_TRUE(gates.reached("a1"));
  const pid_t stopped = held.pid();
  held.signal(SIGSTOP);
  const std::string stat_path = "/proc/" + std::to_string(stopped) + "/stat";
  ASSERT_TRUE(eventually([&] {
    const std::string stat = read_file(stat_path);
    return stat.substr(stat.rfind(')') + 2, 1) == "T";
  }));

  SplitResult run = run_areas({"--verbose", areas[0], areas[1], areas[2]}, root.path);
  held.signal(SIGCONT);
  ASSERT_TRUE(gates.open("a1"));
  SplitResult later = held.finish();

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "sbspacer-areas: " + areas[1] + ": held by a stopped run, process " +
                            std::to_string(stopped) + "\n");
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kSeenByOnlyPadded);
  EXPECT_EQ(read_file(areas[2] + "/1.msg"), kSeenByOnlyPadded);
  EXPECT_EQ(later.exit_status, 0) << later.output;
  EXPECT_EQ(read_file(areas[1] + "/1.msg"), kSeenByOnlyPadded);
}

// The state letter of a process (R, S, T, t, ...); '?' once it is gone.
char process_state(pid_t process) {
  std::ifstream in("/proc/" + std::to_string(process) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
}

// Whether the process holds a lock on the file or directory at `path`,
// of the kind ("FLOCK", "POSIX") given.
bool holds_lock(pid_t process, const std::string& kind, const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find(" " + kind + " ") != std::string::npos &&
        line.find(" " + std::to_string(process) + " ") != std::string::npos &&
        line.find(inode) != std::string::npos && line.find("->") == std::string::npos) {
      return true;
    }
  }
  return false;
}

// A program started in the background that holds a lock until let go:
// it waits on a FIFO of its own, which let_go() writes.
class LockingProgram {
 public:
  LockingProgram(const TempDir& tools, const std::string& name, std::vector<std::string> argv)
      : fifo_(tools.file("let-go-" + name)) {
    mkfifo(fifo_.c_str(), 0600);
    argv.push_back("read line < '" + fifo_ + "'");
    run_.emplace(argv, RunOptions{});
  }
  ~LockingProgram() { let_go(); }
  pid_t pid() { return run_->pid(); }
  void let_go() {
    if (let_go_) return;
    let_go_ = true;
    int fd = -1;
    if (eventually([&] { return (fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; })) {
      (void)!::write(fd, "go\n", 3);
      ::close(fd);
    }
    run_->finish();
  }

 private:
  std::string fifo_;
  std::optional<BackgroundRun> run_;
  bool let_go_ = false;
};

// A run of sbspacer held at its listing in the area, and let go at the end.
class HeldSbspacer {
 public:
  HeldSbspacer(const TempDir& tools, const std::string& area)
      : name_(area.substr(area.rfind('/') + 1)), gates_(tools, {name_}) {
    RunOptions options;
    options.directory = area;
    options.environment = {gates_.comspec()};
    run_.emplace(std::vector<std::string>{sbspacer_program()}, options);
  }
  ~HeldSbspacer() { finish(); }
  bool reached() { return gates_.reached(name_); }
  pid_t pid() { return run_->pid(); }
  SplitResult finish() {
    if (finished_) return {};
    finished_ = true;
    kill(pid(), SIGCONT);
    gates_.open(name_);
    return run_->finish();
  }

 private:
  std::string name_;
  AreaGates gates_;
  std::optional<BackgroundRun> run_;
  bool finished_ = false;
};

// Only a run of sbspacer that is not stopped counts as padding an area
// that is held. Held by another program (a cron wrapper's `flock DIR
// command`), it fails naming the process and its program; held by a
// stopped run, it names that run. Each area's holder is the one of its own
// directory, not another area's (the same device, another inode), and a
// POSIX lock beside the run's flock is nobody's hold on the area.
TEST(Areas, AHeldAreaIsPaddedByAnotherRunOnlyWhenASbspacerRunHoldsIt) {
  const std::string flock = program_on_path("flock");
  if (flock.empty()) GTEST_SKIP() << "flock (util-linux) is not installed";
  TempDir root;
  TempDir tools;
  const std::vector<std::string> areas = make_numbered_areas(root, 4);
  LockingProgram other(tools, "flock", {flock, areas[0], "/bin/sh", "-c"});
  HeldSbspacer stopped(tools, areas[1]);
  HeldSbspacer padding(tools, areas[2]);
  ASSERT_TRUE(stopped.reached());
  ASSERT_TRUE(padding.reached());
  LockingProgram posix(tools, "posix",
                       {"/usr/bin/python3", "-c",
                        "import fcntl, os, subprocess, sys\n"
                        "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                        "fcntl.lockf(fd, fcntl.LOCK_SH)\n"
                        "subprocess.run(['/bin/sh', '-c', sys.argv[2]])\n",
                        areas[2]});
  kill(stopped.pid(), SIGSTOP);
  ASSERT_TRUE(eventually([&] { return process_state(stopped.pid()) == 'T'; }));
  ASSERT_TRUE(eventually([&] { return holds_lock(other.pid(), "FLOCK", areas[0]); }));
  ASSERT_TRUE(eventually([&] { return holds_lock(posix.pid(), "POSIX", areas[2]); }));

  SplitResult run = run_areas({"--verbose", areas[0], areas[1], areas[2], areas[3]}, root.path);

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "sbspacer-areas: " + areas[0] + ": locked by process " +
                            std::to_string(other.pid()) +
                            " (flock), not a run of sbspacer\n"
                            "sbspacer-areas: " +
                            areas[1] + ": held by a stopped run, process " +
                            std::to_string(stopped.pid()) + "\n");
  EXPECT_EQ(run.output, "sbspacer-areas: " + areas[2] +
                            ": padded by another run at the same time\n"
                            "sbspacer-areas: " +
                            areas[3] + ": Processed 1 messages.  Rewrote 1 messages.\n");
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kSeenByOnly);
  other.let_go();
  posix.let_go();
  EXPECT_EQ(stopped.finish().exit_status, 0);
  EXPECT_EQ(padding.finish().exit_status, 0);
  for (std::size_t i = 1; i < areas.size(); ++i) {
    EXPECT_EQ(read_file(areas[i] + "/1.msg"), kSeenByOnlyPadded) << areas[i];
  }
}

// A run stopped while a tracer is attached (state t, not T) is as stopped.
TEST(Areas, ARunStoppedUnderATracerIsAStoppedRun) {
  const std::string strace = strace_program();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir root;
  TempDir tools;
  const std::vector<std::string> areas = make_numbered_areas(root, 2);
  HeldSbspacer held(tools, areas[1]);
  ASSERT_TRUE(held.reached());
  BackgroundRun tracer({strace, "-qq", "-o", "/dev/null", "-p", std::to_string(held.pid())}, {});
  ASSERT_TRUE(eventually([&] {
    return read_file("/proc/" + std::to_string(held.pid()) + "/status").find("TracerPid:\t0\n") ==
           std::string::npos;
  }));
  kill(held.pid(), SIGSTOP);
  ASSERT_TRUE(eventually([&] { return process_state(held.pid()) == 't'; }));

  SplitResult run = run_areas({areas[0], areas[1]}, root.path);
  tracer.signal(SIGTERM);
  tracer.finish();

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "sbspacer-areas: " + areas[1] + ": held by a stopped run, process " +
                            std::to_string(held.pid()) + "\n");
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kSeenByOnlyPadded);
  EXPECT_EQ(held.finish().exit_status, 0);
}

// A holder that ends while its files in /proc are read makes the read
// fail with ESRCH (struck here on every read of its /proc/PID/stat): that
// is a process no longer there, never a crash of sbspacer-areas.
TEST(Areas, AHolderEndingWhileItIsLookedAtIsNoCrash) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir root;
  TempDir tools;
  const std::vector<std::string> areas = make_numbered_areas(root, 2);
  HeldSbspacer held(tools, areas[1]);
  ASSERT_TRUE(held.reached());
  const std::string stat = "/proc/" + std::to_string(held.pid()) + "/stat";
  TracedRun run = run_traced(root.path, {kAreasProgram, areas[0], areas[1]},
                             {"-P", stat, "-e", "inject=read:error=ESRCH"}, {});
  EXPECT_EQ(run.result.signal, 0) << run.result.output;
  EXPECT_EQ(run.result.output.find("terminate called"), std::string::npos) << run.result.output;
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kSeenByOnlyPadded);
  EXPECT_EQ(held.finish().exit_status, 0);
}

// Across PID namespaces: a stopped run inside one (unshare -p) is seen
// from outside, by its number here; from inside one, a run outside is not
// visible at all, and the area fails saying so, not "padded by another run".
TEST(Areas, AHolderInAnotherPidNamespaceIsToldAsSeen) {
  const std::string unshare = program_on_path("unshare");
  if (unshare.empty()) GTEST_SKIP() << "unshare (util-linux) is not installed";
  const std::vector<std::string> new_namespace = {unshare, "-p", "-f", "--mount-proc"};
  std::vector<std::string> trial = new_namespace;
  trial.push_back("/bin/true");
  if (run_process(trial, {}).exit_status != 0) GTEST_SKIP() << "no new PID namespace here";
  TempDir root;
  TempDir tools;
  const std::vector<std::string> areas = make_numbered_areas(root, 2);

  {
    SCOPED_TRACE("the stopped run inside, sbspacer-areas outside");
    AreaGates gates(tools, {"a1"});
    RunOptions options;
    options.directory = areas[1];
    options.environment = {gates.comspec()};
    std::vector<std::string> argv = new_namespace;
    argv.push_back(sbspacer_program());
    BackgroundRun inside(argv, options);
    ASSERT_TRUE(gates.reached("a1"));
    std::ifstream children("/proc/" + std::to_string(inside.pid()) + "/task/" +
                           std::to_string(inside.pid()) + "/children");
    pid_t run_inside = 0;
    children >> run_inside;
    if (run_inside <= 0) {
      ASSERT_TRUE(gates.open("a1"));
      FAIL() << "no run inside the namespace";
    }
    kill(run_inside, SIGSTOP);
    EXPECT_TRUE(eventually([&] { return process_state(run_inside) == 'T'; }));

    SplitResult run = run_areas({areas[0], areas[1]}, root.path);
    kill(run_inside, SIGCONT);
    ASSERT_TRUE(gates.open("a1"));
    inside.finish();

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors, "sbspacer-areas: " + areas[1] + ": held by a stopped run, process " +
                              std::to_string(run_inside) + "\n");
  }
  write_file(areas[1] + "/1.msg", kNeedsPadding);
  {
    SCOPED_TRACE("the stopped run outside, sbspacer-areas inside");
    // Gates of their own: the first run's mark of having reached its gate
    // would pass for this one's before it holds the area.
    TempDir held_tools;
    HeldSbspacer held(held_tools, areas[1]);
    ASSERT_TRUE(held.reached());
    kill(held.pid(), SIGSTOP);
    ASSERT_TRUE(eventually([&] { return process_state(held.pid()) == 'T'; }));
    std::vector<std::string> argv = new_namespace;
    argv.insert(argv.end(), {kAreasProgram, "--verbose", areas[0], areas[1]});
    RunOptions options;
    options.directory = root.path;

    SplitResult run = run_splitting_output(argv, options);

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors,
              "sbspacer-areas: " + areas[1] + ": locked by a process not visible from here\n");
    EXPECT_EQ(read_file(areas[1] + "/1.msg"), kNeedsPadding);
    EXPECT_EQ(held.finish().exit_status, 0);
  }
  EXPECT_EQ(read_file(areas[1] + "/1.msg"), kPadded);
}

// Under systemd the journal names the program on every line: the lines
// sent to it leave the program's name out, those elsewhere keep it.
TEST(Areas, LinesToTheJournalNameTheProgramOnce) {
  TempDir root;
  const std::vector<std::string> areas = make_areas(root);
  make_failing(areas[1]);
  struct Case {
    const char* stream;  // the descriptor JOURNAL_STREAM names
    std::string error_start;
    std::string output_start;
  };
  for (const Case& c : {Case{"2", "", "sbspacer-areas: "}, Case{"1", "sbspacer-areas: ", ""},
                        Case{"9", "sbspacer-areas: ", "sbspacer-areas: "}}) {
    SCOPED_TRACE(std::string("JOURNAL_STREAM of descriptor ") + c.stream);
    write_file(areas[0] + "/1.msg", kNeedsPadding);
    const std::string shell = std::string("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/") +
                              c.stream + " 2>/dev/null || echo 0:0) exec \"$0\" \"$@\"";
    RunOptions options;
    options.directory = root.path;

    SplitResult run = run_splitting_output(
        {"/bin/sh", "-c", shell, kAreasProgram, "--verbose", areas[0], areas[1]}, options);

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors, c.error_start + areas[1] + kLinkedLogReport);
    EXPECT_EQ(run.output,
              c.output_start + areas[0] + ": Processed 1 messages.  Rewrote 1 messages.\n");
  }
}

}  // namespace
}  // namespace sbspacer::testing
