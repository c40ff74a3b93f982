/*
 * Boils the lock holders of an area's directory down to one verdict. Each holder is judged by
 * visibility, then program name, then process state, and the gravest result is kept.
 */
#include "areas/area_holder.h"

#include <vector>

#include "platform/files/lock_holder.h"
#include "platform/process/process_look.h"

namespace sbspacer {
namespace {

// The program's own name, as its process shows it.
constexpr std::string_view kPaddingProgram = "sbspacer";

// T: stopped by a signal (Ctrl-Z, SIGSTOP); t: stopped under a tracer.
bool is_stopped(char state) {
  return state == 'T' || state == 't';
}

AreaHolder holder_of(const LockHolder& holder) {
  const std::string process = "process " + std::to_string(holder.process);
  // Process number 0 means no number is known, so the text leaves it out.
  if (!holder.visible) {
    return {AreaHolder::kUnknown, holder.process == 0
                                      ? "locked by a process not visible from here"
                                      : "locked by " + process + ", not visible from here"};
  }
  // Tested before the state, so another program that is stopped counts as kUnknown, not
  // kStoppedRun.
  if (holder.program != kPaddingProgram) {
    return {AreaHolder::kUnknown,
            holder.program.empty()
                ? "locked by " + process + ", its program unknown"
                : "locked by " + process + " (" + holder.program + "), not a run of sbspacer"};
  }
  if (is_stopped(holder.state))
    return {AreaHolder::kStoppedRun, "held by a stopped run, " + process};
  return {AreaHolder::kRun, ""};
}

}  // namespace

AreaHolder who_holds_area(const std::string& directory) {
  AreaHolder told;
  for (const LockHolder& holder : flock_holders(directory)) {
    AreaHolder seen = holder_of(holder);
    // Relies on the order of the enumerators in Kind: kUnknown replaces kStoppedRun, which
    // replaces kRun. With no holders the verdict stays kGone, and run_area tries again.
    if (seen.kind > told.kind) told = std::move(seen);
  }
  return told;
}

AreaHolder unseen_holder(int held_runs) {
  if (!in_first_pid_namespace()) {
    return {AreaHolder::kUnknown, "locked by a process not visible from here"};
  }
  return {AreaHolder::kUnknown, "held by others " + std::to_string(held_runs) +
                                    " times, each gone before it could be seen"};
}

}  // namespace sbspacer
