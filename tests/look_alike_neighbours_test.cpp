// A message and its neighbour with the same header (from, to, subject,
// date), by the real programs: a run killed in the REN window of 5.msg
// beside 4.msg, an outside interpreter whose REN does nothing, crashmail
// storing a look-alike under the name that fell free, and a killed run's
// pair taken apart while crashmail takes the free numbers. A leftover is
// removed only where its text is kept under a *.msg name; whatever else
// it meets, every message ends up once, padded.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "support/crashmail_node.h"
#include "support/either_interpreter.h"
#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/kill_sweep.h"
#include "support/mail_dir.h"
#include "support/padding_oracle.h"
#include "support/promise_checks.h"
#include "support/stopped_run.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// Held right after the run's first rename touching 5.msg: the REN of its
// padded copy (an exchange), or the move aside before an outside REN.
std::vector<std::string> at_the_ren_of_5() {
  return {"-P", "5.msg", "-P", "5.MSG"};
}

// Killed for good in the REN window of 5.msg.
void kill_in_the_ren_window_of_5(const std::string& directory,
                                 const std::vector<std::string>& environment) {
  StoppedRun run(directory, "rename,renameat,renameat2", 1, environment, at_the_ren_of_5());
  ASSERT_TRUE(run.wait_until_stopped()) << "no rename of 5.msg";
  ASSERT_EQ(kill(run.program(), SIGKILL), 0);
  EXPECT_EQ(run.finish().result.signal, SIGKILL);
}

void expect_each_once_after_next_run(const std::string& directory,
                                     const std::vector<std::string>& environment,
                                     const std::vector<std::string>& texts) {
  ProcessResult next = run_sbspacer(directory, environment);
  EXPECT_EQ(next.exit_status, 0) << next.output;
  std::string wrong;
  for (const std::string& what : every_message_once(directory, texts)) wrong += what + "\n";
  const std::string log = directory + "/sbspacer.log";
  EXPECT_EQ(wrong, "") << "after the next run:\n"
                       << (file_exists(log) ? read_file(log) : "(no run log)");
}

class LookAlikeNeighbours : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, LookAlikeNeighbours, ::testing::Values(false, true),
                         interpreter_case_name);

// Which of 4.msg and 5.msg carry a MSGID: the header decides where either has none.
struct Identities {
  const char* what;
  bool four;
  bool five;
};

std::string part(int number, bool msgid) {
  std::string text = "AREA:TEST\r";
  if (msgid) text += "\x01MSGID: 2:200/3 0000000" + std::to_string(number) + "\r";
  return stored_message(text + "Piece " + std::to_string(number) +
                        "\r * Origin: The robot (2:200/3)\rSEEN-BY: 200/1 3\r\x01PATH: 200/3\r");
}

TEST_P(LookAlikeNeighbours, KilledInTheRenWindowOfOneBesideALookAlikeBothStayOnce) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  for (const Identities& ids : {Identities{"neither with a MSGID", false, false},
                                Identities{"only 5.msg with a MSGID", false, true},
                                Identities{"only 4.msg with a MSGID", true, false}}) {
    SCOPED_TRACE(ids.what);
    TempDir mail;
    const std::string four = part(4, ids.four);
    const std::string five = part(5, ids.five);
    write_file(mail.file("4.msg"), four);
    write_file(mail.file("5.msg"), five);

    kill_in_the_ren_window_of_5(mail.path, environment());

    expect_each_once_after_next_run(mail.path, environment(), {padded(four), padded(five)});
  }
}

// A tosser storing a message: the name looked up, found free, then
// created with O_WRONLY|O_CREAT|O_TRUNC and written, as crashmail does.
void store_as_a_tosser_does(const std::string& path, const std::string& message) {
  ASSERT_FALSE(file_exists(path)) << path << " is not free";
  write_file(path, message);
}

// 4.msg and 5.msg alike, then a third with the same header stored under
// the name 5.msg leaves free (with the outside interpreter) or, where the
// name never falls free, under the next number.
struct TossedBeside {
  std::vector<std::string> texts;  // every message, padded
};

TossedBeside toss_into_the_free_name(const TempDir& mail) {
  const std::string tossed = part(6, false);
  store_as_a_tosser_does(mail.file(file_exists(mail.file("5.msg")) ? "6.msg" : "5.msg"), tossed);
  return {{padded(part(4, false)), padded(part(5, false)), padded(tossed)}};
}

TEST_P(LookAlikeNeighbours, ALookAlikeStoredUnderTheNameThatFellFreeDuringTheRunAllStayOnce) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("4.msg"), part(4, false));
  write_file(mail.file("5.msg"), part(5, false));
  StoppedRun run(mail.path, "rename,renameat,renameat2", 1, environment(), at_the_ren_of_5());
  ASSERT_TRUE(run.wait_until_stopped()) << "no rename of 5.msg";

  const TossedBeside all = toss_into_the_free_name(mail);
  TracedRun done = run.finish();

  EXPECT_NE(done.result.signal, SIGKILL);
  expect_each_once_after_next_run(mail.path, environment(), all.texts);
}

TEST_P(LookAlikeNeighbours, ALookAlikeStoredUnderTheNameThatFellFreeAfterAKillAllStayOnce) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  write_file(mail.file("4.msg"), part(4, false));
  write_file(mail.file("5.msg"), part(5, false));
  kill_in_the_ren_window_of_5(mail.path, environment());

  const TossedBeside all = toss_into_the_free_name(mail);

  expect_each_once_after_next_run(mail.path, environment(), all.texts);
}

// The README's word for a failed REN: the padded message is kept as
// 5.$$$ and the next run gives it its name back, beside 4.msg with the
// same header and nothing to pad.
TEST(LookAlikeNeighboursOutside, ARenThatDoesNothingThenTheNextRunKeepsBoth) {
  TempDir mail;
  TempDir tools;
  const std::string four = padded(part(4, false));
  const std::string five = part(5, false);
  write_file(mail.file("4.msg"), four);
  write_file(mail.file("5.msg"), five);
  const std::string idle_ren = stand_in_interpreter(tools,
                                                    "case \"$2\" in REN*|ren*) exit 0 ;; esac\n"
                                                    "exec \"$REAL\" \"$@\"");

  ProcessResult run = run_sbspacer(mail.path, {idle_ren});

  std::optional<FailureReport> report = failure_report(run.output);
  ASSERT_TRUE(report) << run.output;
  EXPECT_EQ(report->text, "Rename failed, padded message kept as 5.$$$");
  EXPECT_EQ(read_file(mail.file("5.$$$")), padded(five));
  expect_each_once_after_next_run(mail.path, {"COMSPEC=" + interpreter_program()},
                                  {four, padded(five)});
}

// A node whose feed writes no MSGID and one subject and date for all.
class TossingNode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!node_.installed()) GTEST_SKIP() << "crashmail is not installed";
    if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
    node_.configure("2:200/1.0", "NODE 2:200/2.0 \"\" \"\"\n",
                    "AREA \"FIDO.TEST\" 2:200/1.0 MSG \"" + area_ + "\"\nEXPORT %2:200/2.0\n");
    mkdir(area_.c_str(), 0755);
    ASSERT_TRUE(toss({"Report 1\n", "Report 2\n", "Report 3\n", "Report 4\n"}, 1));
    // crashmail numbers from 2 on, 1.msg being its high-water mark.
    ASSERT_EQ(message_names(area_), (std::vector<std::string>{"2.msg", "3.msg", "4.msg", "5.msg"}));
    // crashmail leaves whatever its buffers held after the NUL of each
    // name and of the subject: its messages are alike in what they say,
    // not byte for byte.
    for (const std::string& name : message_names(area_)) {
      stored_.push_back(read_file(area_ + "/" + name));
    }
  }

  bool toss(const std::vector<std::string>& texts, std::size_t first) {
    const PacketStyle alike{"Daily report", false, "04 Jan 27  12:00:00"};
    return node_.write_packets("FIDO.TEST", texts, first, alike) &&
           node_.run({"TOSS"}).exit_status == 0;
  }

  // What every message must be once the next run is done: all of them padded.
  std::vector<std::string> every_text_padded() const {
    std::vector<std::string> texts;
    for (const std::string& message : stored_) texts.push_back(padded(message));
    return texts;
  }

  // The newest message crashmail stored: the one holding `text`.
  void learn_tossed(const std::string& text) {
    for (const std::string& name : message_names(area_)) {
      const std::string bytes = read_file(area_ + "/" + name);
      if (bytes.find(text) != std::string::npos) {
        stored_.push_back(bytes);
        return;
      }
    }
    ADD_FAILURE() << "crashmail stored no message holding " << text;
  }

  Node node_;
  const std::string area_ = node_.root.file("areas/fido_test");
  std::vector<std::string> stored_;
};

// The call the run makes right before its first rename onto the message
// `name` (base name), in a run over a copy of the area: stopped after it,
// the run has looked at the directory for the last time before that
// rename. None when no rename goes there.
std::optional<KillPoint> call_before_rename_to(const std::string& area, const std::string& name,
                                               const std::vector<std::string>& environment) {
  TempDir copy;
  for (const std::string& entry : directory_names(area)) {
    write_file(copy.file(entry), read_file(area + "/" + entry));
  }
  const std::vector<TracedCall> calls =
      parse_trace(run_sbspacer_traced(copy.path, {}, environment).trace);
  std::optional<KillPoint> before;
  for (const TracedCall& call : calls) {
    if (call.pid != calls.front().pid || call.occurrence == 0) continue;
    if (call.name.rfind("rename", 0) == 0 &&
        (call.line.find("\"" + name + ".MSG\"") != std::string::npos ||
         call.line.find("\"" + name + ".msg\"") != std::string::npos)) {
      return before;
    }
    before = KillPoint{call.name, call.occurrence};
  }
  return std::nullopt;
}

// Killed in the REN window with the outside interpreter, 5.msg then taken
// by a look-alike: the next run gives the message aside the next free
// number, 6, and crashmail takes that number just before: the pair
// is resolved under 7, its other file removed only then. Only where the
// name falls free: with the exchange no pair needs a free number.
TEST_F(TossingNode, PairTakenApartWhileTheTosserTakesTheFreeNumbersAllStayOnce) {
  const std::vector<std::string> outside = {"COMSPEC=" + interpreter_program()};
  kill_in_the_ren_window_of_5(area_, outside);
  ASSERT_TRUE(toss({"Report 5, tossed after the kill\n"}, 5));
  learn_tossed("Report 5, tossed");
  const std::optional<KillPoint> before = call_before_rename_to(area_, "6", outside);
  ASSERT_TRUE(before) << "the next run gives no leftover the number 6";
  StoppedRun next(area_, before->first, before->second, outside);
  ASSERT_TRUE(next.wait_until_stopped());

  ASSERT_TRUE(toss({"Report 6, tossed while the run heals\n"}, 6));
  learn_tossed("Report 6, tossed");
  TracedRun healed = next.finish();

  EXPECT_EQ(healed.result.exit_status, 0) << healed.result.output;
  EXPECT_NE(read_file(area_ + "/6.msg").find("Report 6, tossed"), std::string::npos)
      << "crashmail did not take the number 6";
  expect_each_once_after_next_run(area_, outside, every_text_padded());
}

}  // namespace
}  // namespace sbspacer::testing
