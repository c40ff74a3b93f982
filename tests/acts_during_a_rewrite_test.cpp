// Another program acting at every call of a live rewrite: the run is
// stopped after each call it makes while it pads two messages with one
// header and no MSGID, a toss, a delete, a renumbering, an editor's save
// or a flag set in place is done there, the run goes on, and the next run
// heals what is left. The check knows which file is which message: no
// message's newest text is gone, none is there twice and no deleted one
// is back, unless the run log says it restored that file.
//
// Slow: nearly a thousand stopped runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "support/fault_injection.h"
#include "support/kill_sweep.h"
#include "support/other_programs.h"
#include "support/promise_checks.h"
#include "support/stopped_run.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

const AreaKind& two_alike() {
  return kAreas[1];
}

void lay_out(const std::string& directory, std::vector<KnownMessage>& known) {
  const AreaKind& area = two_alike();
  for (std::size_t i = 0; i < area.count; ++i) {
    const std::string original = stored(area, i, message_text(area, i));
    known.push_back({"m" + base_of(i), {original}});
    write_file(directory + "/" + base_of(i) + ".msg", original);
  }
}

// With the built-in interpreter, one process makes every call: the run
// stands still while the other program acts. (With an outside one, the
// states a crash leaves are checked in rewrite_states_check_test.cpp.)
TEST(ActsDuringARewrite, AtEveryCallEachActLeavesNoMessageLostTwiceOrBack) {
  const std::vector<std::string> builtin;
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  MailFixture fixture;
  {
    TempDir sample;
    std::vector<KnownMessage> known;
    lay_out(sample.path, known);
    for (std::size_t i = 0; i < known.size(); ++i) {
      fixture.messages.push_back({base_of(i) + ".msg", known[i].texts[0], ""});
    }
  }
  const std::vector<KillPoint> points =
      kill_points(fixture, "Processing file: 1.MSG", "Processed", builtin);
  ASSERT_GT(points.size(), 10u) << "the rewrites were not found in the recorded run";
  struct Case {
    KillPoint point;
    const Act* act;
    std::size_t at;
  };
  std::vector<Case> cases;
  for (const KillPoint& point : points) {
    for (const Act& act : kActs) {
      for (std::size_t at = 0; at < two_alike().count; ++at) cases.push_back({point, &act, at});
    }
  }

  std::mutex lock;
  std::vector<std::string> failures;
  std::size_t acted = 0;
  run_in_parallel(cases.size(), [&](std::size_t index) {
    const Case& c = cases[index];
    TempDir mail;
    std::vector<KnownMessage> known;
    lay_out(mail.path, known);
    std::string before = "(the run ended before the call)\n";
    bool stopped = false;
    TracedRun run = [&] {
      StoppedRun held(mail.path, c.point.first, c.point.second, builtin);
      if (held.wait_until_stopped()) {
        stopped = true;
        c.act->act(mail.path, known, c.at, two_alike());
        before = listing(mail.path, known);
      }
      return held.finish();
    }();
    ProcessResult next = run_sbspacer(mail.path, builtin);
    const std::string log =
        file_exists(mail.file("sbspacer.log")) ? read_file(mail.file("sbspacer.log")) : "";
    std::vector<std::string> wrong = wrongs_after(mail.path, known, log);
    if (run.result.signal != 0)
      wrong.push_back("the run ended by signal " + std::to_string(run.result.signal));
    if (next.exit_status != 0)
      wrong.push_back("the next run ended " + std::to_string(next.exit_status));
    std::lock_guard<std::mutex> guard(lock);
    if (stopped) ++acted;
    if (wrong.empty()) return;
    std::string text = "stopped after " + c.point.first + " #" + std::to_string(c.point.second) +
                       ", then " + c.act->name + " on m" + base_of(c.at) + ":\n";
    for (const std::string& what : wrong) text += "  " + what + "\n";
    text += " when the other program was done:\n" + before + " after the next run:\n" +
            listing(mail.path, known) + " the run's output:\n" + run.result.output +
            "\n the run log:\n" + log;
    failures.push_back(text);
  });
  std::sort(failures.begin(), failures.end());
  std::string listed;
  for (const std::string& failure : failures) listed += failure + "\n";
  const std::string figures = std::to_string(points.size()) + " points, " +
                              std::to_string(cases.size()) + " cases, " + std::to_string(acted) +
                              " acted on a stopped run";
  std::cout << figures << "\n";
  RecordProperty("figures", figures);
  EXPECT_GT(acted, 0u);
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases.size() << " cases wrong ("
                                << figures << ")\n"
                                << listed;
}

}  // namespace
}  // namespace sbspacer::testing
