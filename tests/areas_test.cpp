// sbspacer-areas over several real mail directories: every area is padded
// even after one fails, only failures are told, one line each, and the exit
// status says whether any area failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/mail_dir.h"
#include "support/split_output.h"

namespace sbspacer::testing {
namespace {

const std::string kAreasProgram = SBSPACER_AREAS_PROGRAM;

const std::string kNeedsPadding =
    stored_message("AREA:TEST\rHello\r * Origin: Here (2:5020/316)\rSEEN-BY: 5020/32\r");
const std::string kPadded =
    stored_message("AREA:TEST\rHello\r * Origin: Here (2:5020/316)\rSEEN-BY: 5020/32 \r");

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
    write_file(areas.back() + "/1.msg", kNeedsPadding);
  }
  return areas;
}

TEST(Areas, EveryAreaEndingNormallyPrintsNothing) {
  TempDir root;
  const std::vector<std::string> areas = make_areas(root);

  SplitResult run = run_areas(areas, root.path);

  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "");
  for (const std::string& area : areas) {
    EXPECT_EQ(read_file(area + "/1.msg"), kPadded) << area;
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
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kPadded);
  EXPECT_EQ(read_file(areas[1] + "/1.msg"), kNeedsPadding);
  EXPECT_EQ(read_file(areas[2] + "/1.msg"), kPadded);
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
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kPadded);
  EXPECT_EQ(read_file(areas[2] + "/1.msg"), kPadded);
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
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kPadded);  // from the configuration
  EXPECT_EQ(read_file(areas[1] + "/1.msg"), kPadded);  // named on the command line
  EXPECT_EQ(directory_names(areas[2]), std::vector<std::string>{"1.msg"});  // netmail: not taken
}

TEST(Areas, AConfigurationWithoutAreasToPadIsAFailure) {
  TempDir root;
  write_file(root.file("jam.prefs"), "AREA \"ONE\" 2:200/1.0 JAM \"/x\"\n");
  struct Case {
    std::string file;
    std::string error;
  };
  for (const Case& c : {Case{"jam.prefs", "no AREA in the MSG messagebase"},
                        Case{"missing.prefs", "No such file or directory"}}) {
    SplitResult run = run_areas({"--crashmail-prefs", c.file}, root.path);

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors, "sbspacer-areas: " + c.file + ": " + c.error + "\n");
  }
}

TEST(Areas, CommandLinesItDoesNotUnderstandAreRefused) {
  TempDir root;
  const std::vector<std::string> areas = make_areas(root);
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {}, {"--help"}, {"-x", areas[0]}, {"--crashmail-prefs"}, {"--version", areas[0]}}) {
    SplitResult run = run_areas(arguments, root.path);

    EXPECT_EQ(run.exit_status, 2) << ::testing::PrintToString(arguments);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors,
              "Usage: sbspacer-areas [--crashmail-prefs FILE]... [DIR...] "
              "(see man sbspacer-areas)\n");
  }
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kNeedsPadding);
  EXPECT_EQ(directory_names(areas[0]), std::vector<std::string>{"1.msg"});

  SplitResult version = run_areas({"--version"}, root.path);
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.output, "sbspacer-areas " SBSPACER_VERSION_TEXT "\n");
  EXPECT_EQ(version.errors, "");
}

TEST(Areas, DashDashEndsTheOptions) {
  TempDir root;
  const std::string area = root.file("-area");
  mkdir(area.c_str(), 0755);
  write_file(area + "/1.msg", kNeedsPadding);

  SplitResult run = run_areas({"--", "-area"}, root.path);

  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_EQ(read_file(area + "/1.msg"), kPadded);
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

  SplitResult run = run_splitting_output({kAreasProgram, areas[0], areas[1], areas[2]}, options);

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, "sbspacer-areas: " + areas[1] +
                            ": not padded: stopped by a signal\n"
                            "sbspacer-areas: " +
                            areas[2] + ": not padded: stopped by a signal\n");
  EXPECT_EQ(read_file(areas[0] + "/1.msg"), kPadded);
  EXPECT_EQ(read_file(areas[1] + "/1.msg"), kNeedsPadding);
  EXPECT_EQ(directory_names(areas[2]), std::vector<std::string>{"1.msg"});
}

}  // namespace
}  // namespace sbspacer::testing
