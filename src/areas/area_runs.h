// sbspacer run in many areas, several at once, their ends handed on in the
// order of the areas: what each area's lines are made from.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "areas/area_holder.h"
#include "platform/process/child_program.h"

namespace sbspacer {

struct Area {
  std::string directory;
  bool configured = false;  // taken from a crashmail configuration, not named
};

struct AreaRun {
  bool started = false;  // false: a stop request came before its turn
  ProgramRun run;
  AreaHolder holder;  // who held the area, when the run found it held
};

// Runs `program` in each area, at most `jobs` at a time, starting them in
// the order given; once a stop request is noticed no further area starts,
// and those running go on to their own end. `ended(area, run)` is called
// on this thread for every area in the order given, as soon as the area
// and all before it have ended, so that each area's lines come together
// and in order however the runs overlap. A run that finds the area held
// by another is told who holds it; when the holder has let go by the time
// it is looked at, the area is run again, up to kMostHeldRuns times.
inline constexpr int kMostHeldRuns = 3;
void run_in_areas(const std::string& program, const std::vector<Area>& areas, unsigned jobs,
                  const std::function<void(const Area&, const AreaRun&)>& ended);

}  // namespace sbspacer
