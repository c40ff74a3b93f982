// Leftovers heal: a whole padded copy (NAME.$$$), a message moved aside
// (NAME.$M$), the message read that an exchange swapped out, or a
// placeholder of the run's own. A leftover goes only where its text is
// under a *.msg name (a flag set since, the area renumbered), or where the
// rewrite's rename was made; anything else, however alike (one header, one
// MSGID), is kept as a message, under its name or a free number, and the
// log says why. Whatever a killed or held run left and whatever other
// programs did meanwhile, after at most two runs every message is once
// under a *.msg name, its newest version padded, nothing is left under a
// scratch name, and the run log says what became of each leftover.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/padding_oracle.h"
#include "support/promise_checks.h"
#include "support/stopped_run.h"
#include "support/stored_messages.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// The message with its Received flag set, as a mail reader sets it.
std::string received(std::string text) {
  text.at(186) = static_cast<char>(text.at(186) | 0x04);
  return text;
}

const std::string kA = echomail_about("Message A");
const std::string kB = echomail_about("Message B");
const std::string kC = echomail_about("Message C");

void expect_logged(const TempDir& mail, const std::string& line, const std::string& what) {
  EXPECT_NE(log_of(mail).find(line + "\r\n"), std::string::npos) << what << "\n" << log_of(mail);
}

void move(const TempDir& mail, const std::string& from, const std::string& to) {
  ASSERT_EQ(std::rename(mail.file(from).c_str(), mail.file(to).c_str()), 0) << from;
}

struct Entry {
  std::string name;
  std::string bytes;
};

struct HealCase {
  const char* what;
  std::vector<Entry> entries;
  std::vector<std::string> lines;  // the run log's lines for the leftovers, in order
  std::vector<std::string> texts;  // what the area holds afterwards, each once
};

// One run: exit 0, the log lines, every message once and padded, no
// leftover; the next run finds nothing left to heal.
void expect_healed_in_one_run(const HealCase& c) {
  TempDir mail;
  for (const Entry& entry : c.entries) write_file(mail.file(entry.name), entry.bytes);
  ProcessResult run = run_sbspacer(mail.path);
  EXPECT_EQ(run.exit_status, 0) << c.what << run.output;
  std::string lines;
  for (const std::string& line : c.lines) lines += line + "\r\n";
  expect_logged(mail, lines + "  Looking for *.MSG files...", c.what);
  EXPECT_NE(run.output.find(lines), std::string::npos) << c.what << run.output;
  EXPECT_EQ(every_message_once(mail.path, c.texts), std::vector<std::string>{}) << c.what;
  ProcessResult next = run_sbspacer(mail.path);
  EXPECT_EQ(next.exit_status, 0) << c.what << next.output;
  EXPECT_EQ(next.output.find("  Restored "), std::string::npos) << c.what << next.output;
  EXPECT_EQ(next.output.find("  Removed "), std::string::npos) << c.what << next.output;
}

// Another message shares the leftover's header (a split message, a
// robot's reports of one second, netmail that carries no MSGID).
const std::string kA2 = stored_message_about(
    "Message A", "AREA:TEST\rAnother text of Message A\rSEEN-BY: 1/2\r\x01PATH: 1/2\r");
const std::string kNetmail = stored_message_about("Message A", "A netmail, no block\r");

std::string with_msgid(const std::string& id, const std::string& text) {
  return stored_message_about("Message A",
                              "\x01MSGID: " + id + "\rAREA:TEST\r" + text + "\rSEEN-BY: 1/2\r");
}

// Kept, however alike: a leftover whose text no *.MSG holds becomes a
// message, under its own name when that is free, else one above the
// highest number of the area (7.msg). One header, or one MSGID, over
// another text is another message: the log names a shared MSGID for the
// sysop to delete the older. A pair (a message moved aside and its copy)
// is taken apart in a safe order: the file aside gets a name first, and
// only then does its copy, now the same text as a message, go.
TEST(LeftoverHealing, KeptUnlessItsTextIsUnderAMessagesName) {
  const std::string id_first = with_msgid("2:5020/316 1", "First text");
  const std::string id_edited = with_msgid("2:5020/316 1", "Edited text");
  // A kludge line after a CR-only line, not at the body's start.
  const std::string cr_first =
      stored_message_about("Message A", "AREA:TEST\r\x01MSGID: 1:2/3 4\rFirst\rSEEN-BY: 1/2\r");
  const std::string cr_edited =
      stored_message_about("Message A", "AREA:TEST\r\x01MSGID: 1:2/3 4\rEdited\rSEEN-BY: 1/2\r");
  const HealCase cases[] = {
      {"5.$$$ beside another 5.msg",
       {{"5.$$$", padded(kA)}, {"5.msg", kB}, {"7.msg", kC}},
       {"  Restored 8.MSG from 5.$$$, 5.MSG being another message"},
       {padded(kA), padded(kB), padded(kC)}},
      {"5.$$$ beside 5.msg of the same header, another text (a tosser took the name)",
       {{"5.$$$", padded(kA)}, {"5.msg", kA2}},
       {"  Restored 6.MSG from 5.$$$, 5.MSG being another message"},
       {padded(kA), padded(kA2)}},
      {"5.$$$ alone beside 4.msg of the same header (its REN did nothing)",
       {{"5.$$$", padded(kA)}, {"4.msg", kA2}},
       {"  Restored 5.MSG from 5.$$$"},
       {padded(kA), padded(kA2)}},
      {"5.$M$ and its copy beside another 5.msg",
       {{"5.$m$", kA}, {"5.$$$", padded(kA)}, {"5.msg", kB}, {"7.msg", kC}},
       {"  Restored 8.MSG from 5.$m$, 5.MSG being another message",
        "  Removed 5.$$$, the same text as 8.MSG"},
       {padded(kA), padded(kB), padded(kC)}},
      {"5.$M$ and its copy beside 5.msg of the same header (stored in the free name)",
       {{"5.$m$", kA}, {"5.$$$", padded(kA)}, {"5.msg", kA2}},
       {"  Restored 6.MSG from 5.$m$, 5.MSG being another message",
        "  Removed 5.$$$, the same text as 6.MSG"},
       {padded(kA), padded(kA2)}},
      {"5.$M$ and its copy beside 4.msg of the same header (killed before the REN)",
       {{"5.$m$", kA}, {"5.$$$", padded(kA)}, {"4.msg", kA2}},
       {"  Restored 5.MSG from 5.$m$", "  Removed 5.$$$, the same text as 5.MSG"},
       {padded(kA), padded(kA2)}},
      {"1.$M$ and its copy beside a netmail 2.msg of the same header",
       {{"1.$m$", kA}, {"1.$$$", padded(kA)}, {"2.msg", kNetmail}},
       {"  Restored 1.MSG from 1.$m$", "  Removed 1.$$$, the same text as 1.MSG"},
       {padded(kA), kNetmail}},
      {"5.$$$ beside the same MSGID over another text",
       {{"5.$$$", padded(id_first)}, {"5.msg", id_edited}},
       {"  Restored 6.MSG from 5.$$$, another text under the MSGID of 5.MSG: the older may be "
        "deleted"},
       {padded(id_first), padded(id_edited)}},
      {"5.$$$ alone, its MSGID on another text under 3.msg",
       {{"5.$$$", padded(id_first)}, {"3.msg", id_edited}},
       {"  Restored 5.MSG from 5.$$$, another text under the MSGID of 3.MSG: the older may be "
        "deleted"},
       {padded(id_first), padded(id_edited)}},
      {"a MSGID after a CR-only line",
       {{"5.$$$", padded(cr_first)}, {"5.msg", cr_edited}},
       {"  Restored 6.MSG from 5.$$$, another text under the MSGID of 5.MSG: the older may be "
        "deleted"},
       {padded(cr_first), padded(cr_edited)}},
      {"empty MSGIDs are none",
       {{"5.$$$", padded(with_msgid("", "First"))}, {"5.msg", with_msgid("", "Edited")}},
       {"  Restored 6.MSG from 5.$$$, 5.MSG being another message"},
       {padded(with_msgid("", "First")), padded(with_msgid("", "Edited"))}},
  };
  for (const HealCase& c : cases) expect_healed_in_one_run(c);
}

// Beside its own text (a flag set since, padded or not), or with that
// text under another name of the area (renumbered): the one under the
// name stands, the leftover goes.
TEST(LeftoverHealing, BesideItsOwnTextGoes) {
  const HealCase cases[] = {
      {"5.$$$ beside an earlier version's 5.msg with a flag set since",
       {{"5.$$$", padded(kA)}, {"5.msg", received(kA)}},
       {"  Removed 5.$$$, the same text as 5.MSG"},
       {padded(received(kA))}},
      {"5.$$$ beside its message padded with a flag set",
       {{"5.$$$", padded(kA)}, {"5.msg", received(padded(kA))}},
       {"  Removed 5.$$$, the same text as 5.MSG"},
       {received(padded(kA))}},
      {"5.$M$ and its copy beside its text",
       {{"5.$m$", kA}, {"5.$$$", padded(kA)}, {"5.msg", received(kA)}},
       {"  Removed 5.$m$, the same text as 5.MSG", "  Removed 5.$$$, the same text as 5.MSG"},
       {padded(received(kA))}},
      {"5.$$$ alone, its text under 9.msg",
       {{"5.$$$", padded(kA)}, {"9.msg", received(kA)}, {"3.msg", kB}},
       {"  Removed 5.$$$, the same text as 9.MSG"},
       {padded(received(kA)), padded(kB)}},
      {"5.$$$ the file read, swapped out, beside its padded copy",
       {{"5.$$$", kA}, {"5.msg", padded(kA)}},
       {"  Removed 5.$$$, the message as it was before 5.MSG was padded"},
       {padded(kA)}},
      {"5.$$$ the file read, swapped out, a flag set since in 5.msg",
       {{"5.$$$", kA}, {"5.msg", received(padded(kA))}},
       {"  Removed 5.$$$, the message as it was before 5.MSG was padded"},
       {received(padded(kA))}},
      {"5.$$$ the file read, swapped out, its padded copy renumbered to 2.msg",
       {{"5.$$$", kA}, {"2.msg", padded(kA)}},
       {"  Removed 5.$$$, the same text as 2.MSG"},
       {padded(kA)}},
      {"5.$M$ and its copy alone, its text under 2.msg",
       {{"5.$m$", kA}, {"5.$$$", padded(kA)}, {"2.msg", padded(kA)}},
       {"  Removed 5.$m$, the same text as 2.MSG", "  Removed 5.$$$, the same text as 2.MSG"},
       {padded(kA)}},
  };
  for (const HealCase& c : cases) expect_healed_in_one_run(c);
}

// A file under a scratch name with lines to pad, beside a message that
// does not hold its text, is not told from another program's file: it
// stays as it is, at every run (the rewrite of the message beside it
// meets it as any foreign file under its scratch name).
TEST(LeftoverHealing, SwappedOutFileWithoutItsTextUnderANameStays) {
  TempDir mail;
  write_file(mail.file("5.$$$"), kA);
  write_file(mail.file("5.msg"), padded(kB));
  for (int run_number = 1; run_number <= 2; ++run_number) {
    ProcessResult run = run_sbspacer(mail.path);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(read_file(mail.file("5.$$$")), kA);
    EXPECT_EQ(read_file(mail.file("5.msg")), padded(kB));
    EXPECT_EQ(log_of(mail).find("  Removed "), std::string::npos) << log_of(mail);
    EXPECT_EQ(log_of(mail).find("  Restored "), std::string::npos) << log_of(mail);
  }
}

// A placeholder of the run's own (a name held for a rename on a file
// system without hard links, by a run killed there) never held a message:
// it goes, under a leftover's name or a message's, named in the log. One
// that another program wrote into is that program's message.
TEST(LeftoverHealing, PlaceholdersOfTheRunsOwnGo) {
  const std::string placeholder(kPlaceholderBytes);
  const std::string written_into = placeholder + "a tosser's bytes";
  const HealCase cases[] = {
      {"under the aside name",
       {{"5.$m$", placeholder}, {"5.msg", kA}},
       {"  Removed 5.$m$, a placeholder of the run's own"},
       {padded(kA)}},
      {"under the scratch name",
       {{"5.$$$", placeholder}, {"5.msg", kA}},
       {"  Removed 5.$$$, a placeholder of the run's own"},
       {padded(kA)}},
      {"under the name a message moved aside was given back",
       {{"5.$m$", kA}, {"5.$$$", padded(kA)}, {"5.msg", placeholder}},
       {"  Restored 5.MSG from 5.$m$; removed the placeholder 5.MSG",
        "  Removed 5.$$$, the same text as 5.MSG"},
       {padded(kA)}},
      {"under the free number a copy was given",
       {{"5.$$$", padded(kA)}, {"5.msg", kB}, {"6.msg", placeholder}},
       {"  Restored 6.MSG from 5.$$$, 5.MSG being another message; removed the placeholder "
        "6.MSG"},
       {padded(kA), padded(kB)}},
      {"written into by another program",
       {{"5.$$$", padded(kA)}, {"5.msg", written_into}},
       {"  Restored 6.MSG from 5.$$$, 5.MSG being another message"},
       {padded(kA), written_into}},
  };
  for (const HealCase& c : cases) expect_healed_in_one_run(c);
}

// Killed after the rename, before the delete of what was moved aside:
// 1.msg padded, 1.$m$ as it was, no copy under the scratch name. Then a
// reader sets a flag, or the area is renumbered, or the sysop deletes the
// message: the next run keeps what the other program did. The outside
// interpreter's rewrite moves the message aside.
TEST(LeftoverHealing, KilledAfterTheRenameThenAnotherProgramActs) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::string> outside = {"COMSPEC=" + interpreter_program()};
  struct Case {
    const char* what;
    void (*act)(const TempDir&);
    std::string line;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"a flag set in 1.msg",
       [](const TempDir& mail) { write_file(mail.file("1.msg"), received(padded(kA))); },
       "  Removed 1.$m$, the same text as 1.MSG",
       {received(padded(kA)), padded(kB)}},
      {"the padded message renumbered to 5.msg",
       [](const TempDir& mail) { move(mail, "1.msg", "5.msg"); },
       "  Removed 1.$m$, its padded message moved or deleted since",
       {padded(kA), padded(kB)}},
      {"the area renumbered: 1.msg to 3.msg, 2.msg to 1.msg",
       [](const TempDir& mail) {
         move(mail, "1.msg", "3.msg");
         move(mail, "2.msg", "1.msg");
       },
       "  Removed 1.$m$, its padded message moved or deleted since",
       {padded(kA), padded(kB)}},
      {"the padded message deleted",
       [](const TempDir& mail) { ASSERT_EQ(std::remove(mail.file("1.msg").c_str()), 0); },
       "  Removed 1.$m$, its padded message moved or deleted since",
       {padded(kB)}},
  };
  for (const Case& c : cases) {
    TempDir mail;
    write_file(mail.file("1.msg"), kA);
    write_file(mail.file("2.msg"), padded(kB));
    TracedRun killed = run_sbspacer_traced(
        mail.path, strike(mail.path, {"unlink", "1.$m$"}, "signal=KILL"), outside);
    ASSERT_EQ(killed.result.signal, SIGKILL) << c.what;
    ASSERT_EQ(read_file(mail.file("1.msg")), padded(kA)) << c.what;
    ASSERT_EQ(read_file(mail.file("1.$m$")), kA) << c.what;
    ASSERT_FALSE(file_exists(mail.file("1.$$$"))) << c.what;
    c.act(mail);
    ProcessResult next = run_sbspacer(mail.path);
    EXPECT_EQ(next.exit_status, 0) << c.what << next.output;
    expect_logged(mail, c.line, c.what);
    EXPECT_EQ(every_message_once(mail.path, c.texts), std::vector<std::string>{}) << c.what;
  }
}

// A run held right after it moved 1.msg aside, while the area is
// renumbered (2.msg to 1.msg, 3.msg to 2.msg, as a pack does): its rename
// finds the name taken by another message, and the padded copy takes a
// free number in that same run, named in the log beside the other. The
// outside interpreter's rewrite moves the message aside.
TEST(LeftoverHealing, RunHeldWhileTheAreaIsRenumberedGivesTheCopyAFreeNumber) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("1.msg"), kA);
  write_file(mail.file("2.msg"), padded(kB));
  write_file(mail.file("3.msg"), padded(kC));
  // The move aside of 1.msg.
  StoppedRun run(mail.path, CallOnFile{"renameat2", "1.$m$"}, {"COMSPEC=" + interpreter_program()});
  ASSERT_TRUE(run.wait_until_stopped());
  ASSERT_TRUE(file_exists(mail.file("1.$m$")));
  move(mail, "2.msg", "1.msg");
  move(mail, "3.msg", "2.msg");
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_EQ(failure_report(done.result.output), std::nullopt) << done.result.output;
  expect_logged(mail, "  Restored 3.MSG from 1.$$$, 1.MSG being another message", "held");
  EXPECT_EQ(read_file(mail.file("3.msg")), padded(kA));
  EXPECT_EQ(every_message_once(mail.path, {padded(kA), padded(kB), padded(kC)}),
            std::vector<std::string>{});
  ProcessResult next = run_sbspacer(mail.path);
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(every_message_once(mail.path, {padded(kA), padded(kB), padded(kC)}),
            std::vector<std::string>{});
}

// The restore's limits at their edges: a whole padded copy holds at least
// the 190-byte header, and no padded copy is above 32 MiB.
TEST(LeftoverHealing, RestoreLimitsAtTheirEdges) {
  auto copy_of_length = [](std::size_t length) {
    const std::string block = "SEEN-BY: 1/1 \r";
    return std::string(length - block.size() - 1, 'h') + block + std::string(1, '\0');
  };
  struct Case {
    const char* what;
    std::size_t length;
    const char* report;  // empty: restored
    unsigned site;
  };
  const std::size_t mib = 1024 * 1024;
  const Case cases[] = {
      {"189 bytes", 189, "File already exists: 1.$$$", 0x040D},
      {"190 bytes", 190, "", 0},
      {"32 MiB + 1 byte", 32 * mib + 1, "File already exists: 1.$$$", 0x040D},
      // Restored, then refused as any message that large is.
      {"32 MiB", 32 * mib, "Illegal function call: 1.MSG", 0x0402},
  };
  for (const Case& c : cases) {
    TempDir mail;
    const std::string copy = copy_of_length(c.length);
    ASSERT_EQ(copy.size(), c.length);
    write_file(mail.file("1.$$$"), copy);
    ProcessResult run = run_sbspacer(mail.path);
    const std::optional<FailureReport> report = failure_report(run.output);
    if (std::string(c.report).empty()) {
      EXPECT_EQ(run.exit_status, 0) << c.what << run.output;
      expect_logged(mail, "  Restored 1.MSG from 1.$$$", c.what);
      EXPECT_EQ(read_file(mail.file("1.msg")), copy) << c.what;
      continue;
    }
    EXPECT_EQ(run.exit_status, 1) << c.what;
    ASSERT_TRUE(report) << c.what << run.output;
    EXPECT_EQ(report->text, c.report) << c.what;
    EXPECT_EQ(report->site, c.site) << c.what;
    const bool restored = c.site == 0x0402;
    EXPECT_EQ(read_file(mail.file(restored ? "1.msg" : "1.$$$")), copy) << c.what;
  }
}

}  // namespace
}  // namespace sbspacer::testing
