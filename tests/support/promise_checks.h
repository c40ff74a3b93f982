// What a run promises for the messages of its directory, whatever happened
// to it (a failed call, a kill, a stop request): a fixture of messages with
// the text each must end up with, and the check of a directory after a run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace sbspacer::testing {

// A message of a test directory: what it holds before the run, and what it
// must hold once padded (equal to `original` when nothing is to be padded).
struct MessageCase {
  std::string name;  // as stored, e.g. "1.MSG"
  std::string original;
  std::string padded;
};

// A directory of messages with an old run log, set up once and copied
// fresh for every run.
struct MailFixture {
  std::vector<MessageCase> messages;
  std::string old_log;
  void lay_out(const std::string& directory) const;
};

// What must hold after any run, whatever happened to it: every message is
// whole, either as it was or padded, under its name (letter case ignored),
// or, while its own name is free, padded under its scratch name NAME.$$$
// or as it was under its aside name NAME.$M$; those two only when the run
// was stopped (a signal) or its failure report names that file. A message
// with nothing to pad is never rewritten. The old run log is kept. A run
// that ends normally has padded every message that needed it (but those
// its log names as in use), under its name, and leaves neither a scratch
// copy, a message aside nor the listing behind; `listing_unchecked` when the run's listing came
// from an outside interpreter that met a failure, which goes unnoticed by design: then a normal end
// may have left messages as they were. Returns what is wrong; empty when all holds.
std::vector<std::string> promise_violations(const std::string& directory,
                                            const MailFixture& fixture, const ProcessResult& result,
                                            bool listing_unchecked = false);

// What a run that heals leftovers promises where names change (an area
// renumbered, a leftover given a free number): each of `texts` is under
// exactly one *.msg entry, no *.msg holds anything else, and nothing is
// left under a scratch name, moved aside or as the listing. Returns what
// is wrong; empty when all holds.
std::vector<std::string> every_message_once(const std::string& directory,
                                            const std::vector<std::string>& texts);

// After a run that was stopped, a run that ends normally (`next`) leaves
// every message whole and padded under its own name (in lower case when
// it was rewritten), and nothing but the run log besides. Returns what is
// wrong, then the next run's output and the log; empty when all holds.
std::vector<std::string> not_finished_by_next_run(const std::string& directory,
                                                  const MailFixture& fixture,
                                                  const ProcessResult& next);

// The run after one that left 1.msg alone (in use, or put back after a
// meddling program): it ends normally, 1.msg holds `padded`, and nothing but
// the message and the log is left in the directory. Returns that run.
inline ProcessResult expect_next_run_leaves_1_msg_padded(
    const TempDir& mail, const std::vector<std::string>& environment, const std::string& padded) {
  ProcessResult next = run_sbspacer(mail.path, environment);
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), padded);
  EXPECT_EQ(directory_names(mail.path), (std::vector<std::string>{"1.msg", "sbspacer.log"}));
  return next;
}

}  // namespace sbspacer::testing
