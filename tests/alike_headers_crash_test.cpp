// Power cuts over messages that share one header (from, to, subject and
// date) and carry no MSGID: the parts of a split message, a robot's reports
// of one second, netmail from software that writes no MSGID. Nothing tells
// them apart but their texts, so a leftover of one meets the others as
// their look-alike. Killed at every call of the rewrites, then run again,
// the area must hold every message whole, padded, once, under its name.
//
// Slow: the sweep over 4 messages is whole; over 40 it is sampled.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "support/either_interpreter.h"
#include "support/fault_injection.h"
#include "support/kill_sweep.h"
#include "support/padding_oracle.h"
#include "support/promise_checks.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

class AlikeHeadersCrash : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, AlikeHeadersCrash, ::testing::Values(false, true),
                         interpreter_case_name);

// `count` messages under one header, none with a MSGID: echomail to pad,
// and as 2.MSG a netmail with another text and nothing to pad.
MailFixture alike_messages(int count) {
  MailFixture fixture;
  for (int i = 1; i <= count; ++i) {
    const std::string text =
        i == 2 ? std::string("Hello Sysop,\rthe netmail between the parts.\r\x01Via 2:200/1\r")
               : "AREA:TEST\rPiece " + std::to_string(i) + " of the report\r" +
                     " * Origin: The robot (2:200/3)\rSEEN-BY: 200/1 " + std::to_string(i) +
                     "\r\x01PATH: 200/3\r";
    const std::string message = stored_message(text);
    fixture.messages.push_back(
        {std::to_string(i) + ".MSG", message, pad_seen_by_block_model(message).text});
  }
  fixture.old_log = "* An earlier run's block *\r\n \r\n";
  return fixture;
}

// The promises after the kill, and the next run's: every message whole,
// padded, under its own name, nothing else left.
KillJudges whole_after_next_run(const MailFixture& fixture) {
  return {[&fixture](const std::string& directory, const TracedRun& run) {
            return promise_violations(directory, fixture, run.result,
                                      faults_only_outside_the_program(run.trace));
          },
          [&fixture](const std::string& directory, const ProcessResult& next) {
            return not_finished_by_next_run(directory, fixture, next);
          }};
}

void expect_every_point_whole(const char* name, const MailFixture& fixture,
                              const std::vector<KillPoint>& points,
                              const std::vector<std::string>& environment) {
  const SweepResult sweep =
      kill_at_each_point(name, fixture, points, environment, whole_after_next_run(fixture));
  std::cout << sweep.figures << "\n";
  ::testing::Test::RecordProperty(name, sweep.figures);
  EXPECT_GT(sweep.outcomes.count("killed"), 0u) << sweep.figures;
  std::string listed;
  for (const std::string& what : sweep.wrong) listed += what + "\n";
  EXPECT_TRUE(sweep.wrong.empty()) << sweep.figures << "\n" << listed;
}

TEST_P(AlikeHeadersCrash, KilledAtEveryCallOverFourAlikeMessagesAllAreWholeOnce) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const MailFixture fixture = alike_messages(4);
  const std::vector<KillPoint> points =
      kill_points(fixture, "Processing file: 1.MSG", "Processed", environment());
  ASSERT_GT(points.size(), 10u) << "the rewrites were not found in the recorded run";
  expect_every_point_whole("four alike", fixture, points, environment());
}

// About 120 points of the rewrites of forty, evenly spread: each kind of call is met
// in the rewrites of messages at several places of the area.
TEST_P(AlikeHeadersCrash, KilledAtSampledCallsOverFortyAlikeMessagesAllAreWholeOnce) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const MailFixture fixture = alike_messages(40);
  const std::vector<KillPoint> all =
      kill_points(fixture, "Processing file: 1.MSG", "Processed", environment());
  ASSERT_GT(all.size(), 100u) << "the rewrites were not found in the recorded run";
  std::vector<KillPoint> sampled;
  const std::size_t stride = all.size() / 120 + 1;
  for (std::size_t i = 0; i < all.size(); i += stride) sampled.push_back(all[i]);
  expect_every_point_whole("forty alike, sampled", fixture, sampled, environment());
}

}  // namespace
}  // namespace sbspacer::testing
