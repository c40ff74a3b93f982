// What a run that died (a power cut, a kill) leaves in an area whose
// messages share one header and carry no MSGID: the parts of a split
// message, a robot's reports of one second, and a netmail with another
// text and no SEEN-BY block. Every state a rewrite passes through is laid
// out for each message in turn, the messages before it padded and those
// after it as they were or with their copies written beside them (a
// group's copies are written before its first message moves). The next
// run, with either interpreter, leaves every text once under a *.msg
// name, padded, and nothing else; the run after it finds nothing to heal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/either_interpreter.h"
#include "support/mail_dir.h"
#include "support/padding_oracle.h"
#include "support/promise_checks.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

// One header for all: no subject, date or MSGID tells them apart.
std::string shared_header_message(const std::string& text) {
  return stored_message("AREA:TEST\r" + text + "\rSEEN-BY: 1/2\r\x01PATH: 1/2\r");
}

const std::vector<std::string> kTexts = {
    shared_header_message("Piece 1 of 3"),
    stored_message("A netmail with another text\r"),
    shared_header_message("Piece 2 of 3"),
    shared_header_message("Piece 3 of 3"),
};

// Where a message's texts are when the run stopped.
enum class State {
  kUntouched,     // N.msg as it was
  kCopyBeside,    // N.msg as it was, N.$$$ its padded copy
  kSwapped,       // N.msg padded, N.$$$ as it was: the exchange made
  kMovedAside,    // N.$m$ as it was, N.$$$ its padded copy
  kRenamed,       // N.msg padded, N.$m$ as it was
  kCopyNotNamed,  // N.$$$ alone: the REN did nothing, the file aside deleted
  kPadded,        // N.msg padded
};

const char* name_of(State state) {
  switch (state) {
    case State::kUntouched:
      return "untouched";
    case State::kCopyBeside:
      return "copy beside";
    case State::kSwapped:
      return "swapped";
    case State::kMovedAside:
      return "moved aside";
    case State::kRenamed:
      return "renamed";
    case State::kCopyNotNamed:
      return "copy not named";
    case State::kPadded:
      return "padded";
  }
  return "";
}

void lay_out(const TempDir& mail, std::size_t index, State state) {
  const std::string base = std::to_string(index + 1);
  const std::string& text = kTexts[index];
  const bool to_pad = padded(text) != text;
  if (!to_pad || state == State::kUntouched) {
    write_file(mail.file(base + ".msg"), text);
    return;
  }
  if (state == State::kSwapped) {
    write_file(mail.file(base + ".msg"), padded(text));
    write_file(mail.file(base + ".$$$"), text);
    return;
  }
  if (state == State::kCopyBeside || state == State::kRenamed || state == State::kPadded) {
    write_file(mail.file(base + ".msg"), state == State::kCopyBeside ? text : padded(text));
  }
  if (state == State::kCopyBeside || state == State::kMovedAside || state == State::kCopyNotNamed) {
    write_file(mail.file(base + ".$$$"), padded(text));
  }
  if (state == State::kMovedAside || state == State::kRenamed) {
    write_file(mail.file(base + ".$m$"), text);
  }
}

class CrashStates : public EitherInterpreter {};

INSTANTIATE_TEST_SUITE_P(Interpreters, CrashStates, ::testing::Values(false, true),
                         interpreter_case_name);

TEST_P(CrashStates, MessagesOfOneHeaderAreAllWholeAfterTheNextRun) {
  std::vector<std::string> expected;
  for (const std::string& text : kTexts) expected.push_back(padded(text));
  const State stopped_states[] = {State::kCopyBeside, State::kSwapped, State::kMovedAside,
                                  State::kRenamed, State::kCopyNotNamed};
  for (std::size_t stopped = 0; stopped < kTexts.size(); ++stopped) {
    for (State state : stopped_states) {
      for (State after : {State::kUntouched, State::kCopyBeside}) {
        const std::string what = std::to_string(stopped + 1) + ".msg " + name_of(state) +
                                 ", the later ones " + name_of(after);
        TempDir mail;
        for (std::size_t i = 0; i < kTexts.size(); ++i) {
          lay_out(mail, i, i < stopped ? State::kPadded : i == stopped ? state : after);
        }
        ProcessResult run = run_sbspacer(mail.path, environment());
        EXPECT_EQ(run.exit_status, 0) << what << run.output;
        EXPECT_EQ(every_message_once(mail.path, expected), std::vector<std::string>{}) << what;
        ProcessResult next = run_sbspacer(mail.path, environment());
        EXPECT_EQ(next.exit_status, 0) << what << next.output;
        EXPECT_EQ(next.output.find("  Restored "), std::string::npos) << what << next.output;
        EXPECT_EQ(next.output.find("  Removed "), std::string::npos) << what << next.output;
        EXPECT_EQ(every_message_once(mail.path, expected), std::vector<std::string>{}) << what;
      }
    }
  }
}

// An outside interpreter's REN that did nothing leaves the padded message
// under its scratch name, beside a message of the same header; the next
// run, with either interpreter, gives it its name back, never takes it
// for that other message.
TEST_P(CrashStates, CopyLeftByARenThatDidNothingGetsItsNameBack) {
  TempDir tools;
  const std::string idle_ren = stand_in_interpreter(
      tools, "case \"$2\" in\n  REN*) exit 0 ;;\n  *) exec \"$REAL\" \"$@\" ;;\nesac");
  TempDir mail;
  write_file(mail.file("4.msg"), padded(kTexts[0]));
  write_file(mail.file("5.msg"), kTexts[2]);
  ProcessResult failed = run_sbspacer(mail.path, {idle_ren});
  EXPECT_EQ(failed.exit_status, 1) << failed.output;
  ASSERT_EQ(read_file(mail.file("5.$$$")), padded(kTexts[2]));
  ProcessResult next = run_sbspacer(mail.path, environment());
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(every_message_once(mail.path, {padded(kTexts[0]), padded(kTexts[2])}),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace sbspacer::testing
