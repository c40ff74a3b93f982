/*
 * Turns one recorded run of the program into a series of runs that each die at a chosen system
 * call. The recorded trace is cut to a window between two outputs, and the calls in it become the
 * points of the sweep. Every point gets a mail directory of its own, so the parallel workers share
 * only the collected result, which a mutex guards.
 */
#include "support/kill_sweep.h"

#include <mutex>
#include <optional>
#include <set>

#include "support/failure_report.h"

namespace sbspacer::testing {

std::vector<TracedCall> calls_between(const std::vector<TracedCall>& calls, const std::string& from,
                                      const std::string& to) {
  std::vector<TracedCall> window;
  bool inside = false;
  for (const TracedCall& call : calls) {
    if (call.name == "write" && call.line.find(from) != std::string::npos) {
      inside = true;
    } else if (inside && call.name == "write" && call.line.find(to) != std::string::npos) {
      break;
    }
    // The write that opens the window is kept, as the flag is already set here; the one that
    // closes it is not.
    if (inside && call.occurrence > 0) window.push_back(call);
  }
  return window;
}

std::vector<KillPoint> kill_points(const MailFixture& fixture, const std::string& from,
                                   const std::string& to,
                                   const std::vector<std::string>& environment) {
  TempDir recorded;
  fixture.lay_out(recorded.path);
  TracedRun record = run_sbspacer_traced(recorded.path, {}, environment);
  if (record.result.exit_status != 0) return {};
  // strace counts per process and per call: one kill point per distinct pair.
  std::vector<KillPoint> points;
  std::set<KillPoint> seen;
  for (const TracedCall& call : calls_between(parse_trace(record.trace), from, to)) {
    // When two processes each make their second rename, the pair (rename, 2) comes up twice but is
    // kept once, at its first place in the trace.
    if (seen.insert({call.name, call.occurrence}).second) {
      points.emplace_back(call.name, call.occurrence);
    }
  }
  return points;
}

SweepResult kill_at_each_point(const char* name, const MailFixture& fixture,
                               const std::vector<KillPoint>& points,
                               const std::vector<std::string>& environment,
                               const KillJudges& judges) {
  std::mutex lock;
  SweepResult sweep;
  run_in_parallel(points.size(), [&](std::size_t index) {
    const auto& [call, occurrence] = points[index];
    const std::string injection =
        "inject=" + call + ":signal=KILL:when=" + std::to_string(occurrence);
    TempDir mail;
    fixture.lay_out(mail.path);
    TracedRun run = run_sbspacer_traced(mail.path, {"-e", injection}, environment);
    // This judge has to look before the program runs again in the same directory and changes what
    // the kill left.
    std::vector<std::string> broken = judges.after_kill(mail.path, run);
    ProcessResult next = run_sbspacer(mail.path, environment);
    for (std::string& what : judges.after_next(mail.path, next)) broken.push_back(std::move(what));
    std::optional<FailureReport> report = failure_report(run.result.output);
    std::string outcome = run.result.signal != 0 ? "killed" : report ? report->text : "normal end";
    // Locked only now, so that runs and judges go on side by side: the judges must bear calls from
    // several threads, and findings are listed in the order the workers finish.
    std::lock_guard<std::mutex> guard(lock);
    ++sweep.outcomes[outcome];
    for (const std::string& what : broken) sweep.wrong.push_back(injection + ": " + what);
  });
  sweep.figures =
      std::string(name) + ": " + std::to_string(points.size()) + " kill points; outcomes:";
  for (const auto& [outcome, count] : sweep.outcomes) {
    sweep.figures += " [" + outcome + "] " + std::to_string(count);
  }
  return sweep;
}

}  // namespace sbspacer::testing
