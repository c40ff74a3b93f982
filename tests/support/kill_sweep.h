// Power cuts at every point of a rewrite: a run recorded once, then run
// again for each system call of it in a window, killed there for good,
// and the next run after it; what is left is judged after each pair.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/fault_injection.h"
#include "support/promise_checks.h"
#include "support/test_support.h"

namespace sbspacer::testing {

// The calls between two writes of the program's output (progress lines,
// the summary), in every process: what a rewrite of those messages costs.
std::vector<TracedCall> calls_between(const std::vector<TracedCall>& calls, const std::string& from,
                                      const std::string& to);

// A call as strace's when= counts it: its name and its occurrence in its process.
using KillPoint = std::pair<std::string, std::size_t>;

// Every distinct point of a run over the fixture between the two outputs;
// empty when the recorded run failed.
std::vector<KillPoint> kill_points(const MailFixture& fixture, const std::string& from,
                                   const std::string& to,
                                   const std::vector<std::string>& environment);

// What is wrong with what a killed run left, then with what the run after
// it left: each judge gets the directory and that run.
struct KillJudges {
  std::function<std::vector<std::string>(const std::string&, const TracedRun&)> after_kill;
  std::function<std::vector<std::string>(const std::string&, const ProcessResult&)> after_next;
};

struct SweepResult {
  std::vector<std::string> wrong;       // each prefixed with its injection
  std::map<std::string, int> outcomes;  // "killed", "normal end" or the report's text
  std::string figures;                  // one line: points and outcomes
};

// Kills a run over a fresh copy of the fixture at each of the points, in
// turn (several at once), then runs the program again, and judges both.
SweepResult kill_at_each_point(const char* name, const MailFixture& fixture,
                               const std::vector<KillPoint>& points,
                               const std::vector<std::string>& environment,
                               const KillJudges& judges);

}  // namespace sbspacer::testing
