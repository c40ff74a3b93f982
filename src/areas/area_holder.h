// Who holds an area that sbspacer found held by another (its lock on the
// area's directory): only a run of sbspacer is padding it; anything else
// is said as it is seen, for a person to look at.
#pragma once

#include <string>

namespace sbspacer {

struct AreaHolder {
  enum Kind {
    kGone,        // no holder any more: the area is free to be padded again
    kRun,         // a run of sbspacer, padding it at this moment
    kStoppedRun,  // a run of sbspacer that is stopped, by a signal or a tracer
    kUnknown,     // another program, or a process not visible from here
  } kind = kGone;
  std::string text;  // for kStoppedRun and kUnknown: the failure, as seen
};

// Looks at the holders of the flock on the area's directory. Of several
// (none but a broken lock would show more than one), the one that needs a
// person most is told: an unknown one, then a stopped run.
AreaHolder who_holds_area(const std::string& directory);

// The holder of an area held again and again with no holder seen: gone
// each time, or, from inside a PID namespace, not visible from here (the
// system lists no lock of a process outside it).
AreaHolder unseen_holder(int held_runs);

}  // namespace sbspacer
