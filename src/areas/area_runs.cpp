#include "areas/area_runs.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "areas/area_failure.h"
#include "platform/process/status_channel.h"
#include "platform/process/stop_notice.h"

namespace sbspacer {
namespace {

// What the workers share with the thread that tells the ends in order.
struct Progress {
  std::mutex mutex;
  std::condition_variable area_ended;
  std::size_t next_to_start = 0;
  std::vector<AreaRun> runs;
  std::vector<bool> ended;
};

// The area's run, and who held the area when it was held: a holder gone by
// the time it is looked at says nothing of who padded the area, so the
// area is padded again.
AreaRun run_area(const std::string& program, const Area& area) {
  AreaRun run;
  run.started = true;
  for (int held_runs = 1;; ++held_runs) {
    run.run = run_program_in_directory(program, area.directory, kStatusVariable);
    if (!padded_by_another_run(run.run)) return run;
    run.holder = who_holds_area(area.directory);
    if (run.holder.kind != AreaHolder::kGone) return run;
    if (held_runs == kMostHeldRuns || stop_noticed()) {
      run.holder = unseen_holder(held_runs);
      return run;
    }
  }
}

// Takes the next area not yet started and runs it, until none is left.
void work(const std::string& program, const std::vector<Area>& areas, Progress& progress) {
  for (;;) {
    std::size_t index = 0;
    {
      std::lock_guard<std::mutex> hold(progress.mutex);
      if (progress.next_to_start == areas.size()) return;
      index = progress.next_to_start++;
    }
    AreaRun run;
    // Checked as each area's turn comes: a stop request starts nothing new.
    if (!stop_noticed()) run = run_area(program, areas[index]);
    std::lock_guard<std::mutex> hold(progress.mutex);
    progress.runs[index] = std::move(run);
    progress.ended[index] = true;
    progress.area_ended.notify_all();
  }
}

}  // namespace

void run_in_areas(const std::string& program, const std::vector<Area>& areas, unsigned jobs,
                  const std::function<void(const Area&, const AreaRun&)>& ended) {
  Progress progress;
  progress.runs.resize(areas.size());
  progress.ended.assign(areas.size(), false);
  const std::size_t workers = std::min<std::size_t>(std::max(jobs, 1u), areas.size());
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  try {
    for (std::size_t i = 0; i < workers; ++i) {
      threads.emplace_back([&] { work(program, areas, progress); });
    }
  } catch (const std::system_error&) {
    // Fewer at once, then; with none, this thread pads every area itself.
    if (threads.empty()) work(program, areas, progress);
  }
  for (std::size_t index = 0; index < areas.size(); ++index) {
    AreaRun run;
    {
      std::unique_lock<std::mutex> hold(progress.mutex);
      progress.area_ended.wait(hold, [&] { return progress.ended[index]; });
      run = std::move(progress.runs[index]);
    }
    ended(areas[index], run);
  }
}

}  // namespace sbspacer
