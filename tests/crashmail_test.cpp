// The program on mail that a real tosser stored: Debian's crashmail tosses
// echomail into *.msg areas (written by crashwrite, and real 1992-1995
// packets from the sample collection), the program pads those areas, and
// crashmail must export every message exactly as it did before the padding.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/crashmail_node.h"
#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/padding_oracle.h"
#include "support/programs.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

const std::string kSamples = SBSPACER_SAMPLES_DIR;
// Pads every area and checks each message against its old bytes, then has
// crashmail export the areas again: the same messages, byte for byte, and
// still nothing new for a scan.
void pad_areas_and_export_again(const Node& node, const std::vector<Area>& areas,
                                const std::string& rescan_node) {
  // What the toss forwarded to the downlinks is not compared.
  std::string problem;
  node.take_exported(problem);
  std::map<std::string, std::vector<std::string>> exported_before;
  std::map<std::string, std::map<std::string, std::string>> stored_before;
  std::size_t stored_count = 0;
  for (const Area& area : areas) {
    for (const std::string& name : message_names(area.directory)) {
      EXPECT_TRUE(is_lower_case_message_name(name)) << area.directory << "/" << name;
      stored_before[area.directory][name] = read_file(area.directory + "/" + name);
      ++stored_count;
    }
    if (!area.tag.empty()) exported_before[area.tag] = node.rescan(area, rescan_node);
  }
  ASSERT_GT(stored_count, 0u);
  const std::size_t scanned_before = node.scan();

  std::size_t rewritten = 0;
  for (const Area& area : areas) {
    SCOPED_TRACE(area.directory);
    const std::map<std::string, std::string>& before = stored_before[area.directory];
    std::size_t to_rewrite = 0;
    for (const auto& [name, bytes] : before) {
      if (lines_to_pad(bytes) > 0) ++to_rewrite;
    }

    ProcessResult run = run_sbspacer(area.directory);

    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(read_file(area.directory + "/sbspacer.log")
                  .find("  Processed " + std::to_string(before.size()) + " messages.  Rewrote " +
                        std::to_string(to_rewrite) + " messages.\r\n"),
              std::string::npos);
    std::vector<std::string> expected_names = {"sbspacer.log"};
    for (const auto& [name, bytes] : before) {
      expected_names.push_back(name);
      PaddingVerdict verdict = check_padding(bytes, read_file(area.directory + "/" + name));
      EXPECT_EQ(verdict.problem, "") << name;
      EXPECT_EQ(verdict.spaces_inserted, lines_to_pad(bytes)) << name;
    }
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(directory_names(area.directory), expected_names);
    rewritten += to_rewrite;
  }
  EXPECT_GT(rewritten, 0u) << "crashmail stored SEEN-BY lines without their space";

  for (const Area& area : areas) {
    if (area.tag.empty()) continue;
    SCOPED_TRACE(area.tag);
    const std::vector<std::string>& before = exported_before[area.tag];
    EXPECT_EQ(before.size(), stored_before[area.directory].size());
    for (const std::string& message : before) {
      EXPECT_NE(message.find(kSeenByText), std::string::npos) << "exported with its SEEN-BY lines";
    }
    std::vector<std::string> after = node.rescan(area, rescan_node);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before) << "a rescan after padding exports other bytes";
  }
  EXPECT_EQ(node.scan(), scanned_before);
}

TEST(Crashmail, EchomailFromCrashwriteIsPaddedAndExportedAsBefore) {
  Node node;
  if (!node.installed()) GTEST_SKIP() << "crashmail is not installed";
  const std::string area_directory = node.root.file("areas/fido_test");
  const std::string test_area = "AREA \"FIDO.TEST\" 2:200/1.0 MSG \"" + area_directory + "\"\n";
  node.configure("2:200/1.0", "NODE 2:200/2.0 \"\" \"\"\nNODE 2:200/3.0 \"\" \"\"\n",
                 test_area + "EXPORT %2:200/2.0 2:200/3.0\n");
  mkdir(area_directory.c_str(), 0755);

  // Three messages from points of our feed, each in its own packet.
  const std::vector<std::string> texts = {
      "Hello all,\nthis is the first test message.\n",
      "A second one,\nwith a line that ends in a space \nand one that does not.\n",
      "Third.\n\nAn empty line above.\n"};
  ASSERT_TRUE(node.write_packets("FIDO.TEST", texts, 1));

  ProcessResult toss = node.run({"TOSS"});

  ASSERT_EQ(toss.exit_status, 0) << toss.output;
  const std::vector<std::string> stored = message_names(area_directory);
  ASSERT_EQ(stored.size(), texts.size()) << toss.output;
  for (const std::string& name : stored) {
    const std::string message = read_file(area_directory + "/" + name);
    EXPECT_NE(message.find(kSeenByText), std::string::npos) << name;
    EXPECT_NE(message.find(kPathText), std::string::npos) << name;
  }
  pad_areas_and_export_again(node, {{"FIDO.TEST", area_directory}}, "2:200/3.0");
}

// A run killed between a message's move aside and its rename leaves the
// last message only under its aside name (and its padded copy under the
// scratch name); the tosser then stores a new message under the free name.
// The next run must not take the new message for the old one: it stops
// and names the old one, and once the sysop gives that a free name,
// everything is padded.
TEST(Crashmail, TosserReusingTheNameOfAnInterruptedRewriteLosesNothing) {
  Node node;
  if (!node.installed()) GTEST_SKIP() << "crashmail is not installed";
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const std::string area = node.root.file("areas/fido_test");
  node.configure("2:200/1.0", "NODE 2:200/2.0 \"\" \"\"\n",
                 "AREA \"FIDO.TEST\" 2:200/1.0 MSG \"" + area + "\"\nEXPORT %2:200/2.0\n");
  mkdir(area.c_str(), 0755);
  ASSERT_TRUE(node.write_packets("FIDO.TEST", {"Message 1\n", "Message 2\n", "Message 3\n"}, 1));
  ASSERT_EQ(node.run({"TOSS"}).exit_status, 0);
  // crashmail numbers from 2 on, 1.msg being its high-water mark.
  ASSERT_EQ(message_names(area), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  const std::string old_last = read_file(area + "/4.msg");

  // The outside interpreter's rewrite moves each message aside, then starts
  // the interpreter's REN: killed as it starts the fourth interpreter (the
  // first lists), 4.msg exists only as 4.$m$, its padded copy as 4.$$$.
  TracedRun killed = run_sbspacer_traced(area, {"-e", "inject=clone3:signal=KILL:when=4"},
                                         {"COMSPEC=" + interpreter_program()});
  ASSERT_EQ(killed.result.signal, SIGKILL);
  ASSERT_FALSE(file_exists(area + "/4.msg"));
  EXPECT_EQ(read_file(area + "/4.$m$"), old_last);
  const std::string stranded = read_file(area + "/4.$$$");
  EXPECT_EQ(check_padding(old_last, stranded).problem, "");

  ASSERT_TRUE(node.write_packets("FIDO.TEST", {"Message 4, stored where the last one was\n"}, 4));
  ASSERT_EQ(node.run({"TOSS"}).exit_status, 0);
  ASSERT_TRUE(file_exists(area + "/4.msg")) << "crashmail took the free number";
  const std::string new_last = read_file(area + "/4.msg");
  ASSERT_NE(new_last.find("stored where"), std::string::npos);

  // The next run gives the old message a free number, one above the
  // highest, says so, and pads both.
  ProcessResult next = run_sbspacer(area);
  ASSERT_EQ(next.exit_status, 0) << next.output;
  EXPECT_NE(read_file(area + "/sbspacer.log")
                .find("  Restored 5.MSG from 4.$m$, 4.MSG being another message\r\n"),
            std::string::npos)
      << read_file(area + "/sbspacer.log");
  EXPECT_EQ(read_file(area + "/5.msg"), stranded);
  EXPECT_EQ(check_padding(new_last, read_file(area + "/4.msg")).problem, "");
  EXPECT_EQ(message_names(area), (std::vector<std::string>{"2.msg", "3.msg", "4.msg", "5.msg"}));
  EXPECT_FALSE(file_exists(area + "/4.$m$"));
  EXPECT_FALSE(file_exists(area + "/4.$$$"));
}

TEST(Crashmail, RealPacketsTossedIntoAreasArePaddedAndExportedAsBefore) {
  Node node;
  if (!node.installed()) GTEST_SKIP() << "crashmail is not installed";
  const std::string packets = kSamples + "/real/pkt";
  if (!file_exists(packets)) GTEST_SKIP() << "no sample packets in " << packets;
  // The packets come from 2:5020/32 and a few other nodes of 1992-1995; new
  // areas are made from the DEFAULT one and linked to 2:5020/777 for the rescans.
  const std::string default_area =
      "AREA \"DEFAULT\" 2:5020/999.0 MSG \"" + node.root.path + "/areas/%l\"\n";
  node.configure("2:5020/999.0",
                 "NODE 2:5020/32.0 \"\" \"\" AUTOADD\nNODE 2:5020/777.0 \"\" \"\"\n",
                 default_area + "EXPORT 2:5020/777.0\n");
  std::size_t count = 0;
  for (const std::string& name : directory_names(packets)) {
    write_file(node.inbound() + "/" + packet_name(++count), read_file(packets + "/" + name));
  }
  ASSERT_GT(count, 0u);

  ProcessResult toss = node.run({"TOSS", "NOSECURITY"});

  ASSERT_EQ(toss.exit_status, 0) << toss.output;
  std::vector<Area> areas = node.areas_with_messages();
  ASSERT_FALSE(areas.empty()) << toss.output;
  std::size_t longest_block = 0;
  for (const Area& area : areas) {
    for (const std::string& name : message_names(area.directory)) {
      const std::string message = read_file(area.directory + "/" + name);
      longest_block = std::max(longest_block, seen_by_block_lines(message).size());
    }
  }
  EXPECT_GE(longest_block, 3u) << "some real messages have several SEEN-BY lines";
  if (!message_names(node.bad_area()).empty()) areas.push_back({"", node.bad_area()});
  pad_areas_and_export_again(node, areas, "2:5020/777.0");
}

// The crontab lines of the README, their example root moved to `root`:
// the environment lines and the job's command, as cron runs it.
struct CronJob {
  std::vector<std::string> environment;  // NAME=value lines, taken as they are
  std::string command;                   // what cron hands to /bin/sh -c
};

CronJob readme_cron_job(const std::string& root) {
  const std::string example_root = "/var/spool/ftn";
  auto moved = [&](std::string text) {
    for (std::size_t at = text.find(example_root); at != std::string::npos;
         at = text.find(example_root, at + root.size())) {
      text.replace(at, example_root.size(), root);
    }
    return text;
  };
  CronJob job;
  std::istringstream readme(read_file(std::string(SBSPACER_SOURCE_DIR) + "/README.md"));
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("    CMCONFIGFILE=", 0) != 0) continue;
    job.environment.push_back(moved(line.substr(4)));
    std::string entry;
    std::getline(readme, entry);
    // Five time fields, then the command up to the end of the line.
    std::istringstream fields(entry);
    std::string field;
    for (int i = 0; i < 5; ++i) fields >> field;
    std::getline(fields >> std::ws, job.command);
    EXPECT_EQ(entry.rfind("    */30 * * * * ", 0), 0u) << entry;
    // cron turns a % into a new line: the command must hold none.
    EXPECT_EQ(job.command.find('%'), std::string::npos) << job.command;
    job.command = moved(job.command);
    break;
  }
  EXPECT_FALSE(job.command.empty()) << "no crontab lines in the README";
  return job;
}

// Runs the job as cron does: /bin/sh -c in the home directory, with only
// cron's own variables (SHELL, HOME, LOGNAME, PATH=/usr/bin:/bin) and the
// crontab's. `bin` stands for the package's /usr/bin, ahead of cron's PATH.
ProcessResult run_as_cron(const CronJob& job, const std::string& home, const std::string& bin) {
  RunOptions options;
  options.directory = home;
  options.inherit_environment = false;
  options.environment = {"SHELL=/bin/sh", "HOME=" + home, "LOGNAME=fido",
                         "PATH=" + bin + ":/usr/bin:/bin"};
  options.environment.insert(options.environment.end(), job.environment.begin(),
                             job.environment.end());
  return run_process({"/bin/sh", "-c", job.command}, options);
}

TEST(Crashmail, TheReadmesCronLinesTossAndPadTellingOnlyFailures) {
  Node node;
  if (!node.installed()) GTEST_SKIP() << "crashmail is not installed";
  const std::string msg = node.root.file("msg");
  mkdir(msg.c_str(), 0755);
  const std::vector<Area> areas = {{"SYSOP.CHAT", msg + "/sysop.chat"},
                                   {"FIDO.TEST", msg + "/fido.test"}};
  std::string area_lines;
  for (const Area& area : areas) {
    mkdir(area.directory.c_str(), 0755);
    area_lines += "AREA \"" + area.tag + "\" 2:200/1.0 MSG \"" + area.directory + "\"\n";
    area_lines += "EXPORT %2:200/2.0\n";
  }
  node.configure("2:200/1.0", "NODE 2:200/2.0 \"\" \"\"\n", area_lines);
  TempDir home;
  TempDir bin;
  ASSERT_EQ(symlink(SBSPACER_AREAS_PROGRAM, bin.file("sbspacer-areas").c_str()), 0);
  const CronJob job = readme_cron_job(node.root.path);
  auto expect_every_message_padded = [&](std::size_t count) {
    for (const Area& area : areas) {
      const std::vector<std::string> names = message_names(area.directory);
      EXPECT_EQ(names.size(), count) << area.directory;
      for (const std::string& name : names) {
        EXPECT_EQ(lines_to_pad(read_file(area.directory + "/" + name)), 0u) << name;
      }
    }
  };

  ASSERT_TRUE(node.write_packets("SYSOP.CHAT", {"First.\n"}, 1));
  ASSERT_TRUE(node.write_packets("FIDO.TEST", {"Second.\n"}, 2));
  ProcessResult quiet = run_as_cron(job, home.path, bin.path);

  EXPECT_EQ(quiet.exit_status, 0) << quiet.output;
  EXPECT_EQ(quiet.output, "");  // cron mails nothing
  expect_every_message_padded(1);

  // One area fails from now on; the other is still tossed into and padded.
  ASSERT_EQ(symlink("1.msg", (areas[1].directory + "/sbspacer.log.new").c_str()), 0);
  ASSERT_EQ(std::rename((areas[1].directory + "/sbspacer.log.new").c_str(),
                        (areas[1].directory + "/sbspacer.log").c_str()),
            0);
  ASSERT_TRUE(node.write_packets("SYSOP.CHAT", {"Third.\n"}, 3));
  ProcessResult failing = run_as_cron(job, home.path, bin.path);

  EXPECT_EQ(failing.output,
            "sbspacer-areas: " + areas[1].directory +
                ": Path/File access error: SBSPACER.LOG in module SBSPACER at address "
                "0101:0028\n");
  EXPECT_EQ(message_names(areas[0].directory).size(), 2u);
  for (const std::string& name : message_names(areas[0].directory)) {
    EXPECT_EQ(lines_to_pad(read_file(areas[0].directory + "/" + name)), 0u) << name;
  }

  // Without the configuration named, crashmail tosses nothing, and says so.
  ProcessResult unconfigured = run_as_cron({{}, job.command}, home.path, bin.path);

  EXPECT_EQ(unconfigured.output.rfind("TOSS failed: 10\n", 0), 0u) << unconfigured.output;
}

// The man page shows the same crontab lines, the job's over several, each
// after the first indented.
TEST(Crashmail, TheManPageHasTheReadmesCronLines) {
  const CronJob job = readme_cron_job("/var/spool/ftn");
  std::string page = read_file(std::string(SBSPACER_SOURCE_DIR) + "/man/sbspacer-areas.1");
  for (std::size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at)) {
    page.erase(at, 1);
  }
  ASSERT_EQ(job.environment.size(), 1u);
  const std::size_t line = page.find("\n" + job.environment[0] + "\n*/30 * * * * ");
  ASSERT_NE(line, std::string::npos) << page;
  const std::size_t job_start = page.find("crashmail TOSS", line);
  std::size_t split = page.find("\n", job_start);
  std::string command = page.substr(job_start, split - job_start);
  while (page.compare(split + 1, 4, "    ") == 0) {
    const std::size_t next = page.find("\n", split + 1);
    std::string continued = page.substr(split + 1, next - split - 1);
    command += " " + continued.substr(continued.find_first_not_of(' '));
    split = next;
  }
  EXPECT_EQ(command, job.command);
  // crashmaint renumbers with plain renames: only in the same job, after the padding.
  const std::size_t pack = job.command.find("; crashmaint PACK");
  EXPECT_NE(pack, std::string::npos) << job.command;
  EXPECT_GT(pack, job.command.find("sbspacer-areas"));
  EXPECT_NE(page.find("ExecStartPost=/usr/bin/crashmaint"), std::string::npos);
}

}  // namespace
}  // namespace sbspacer::testing
