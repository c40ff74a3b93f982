#include "areas/run_areas.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "areas/area_failure.h"
#include "areas/area_runs.h"
#include "areas/areas_command_line.h"
#include "areas/crashmail_areas.h"
#include "areas/tosser_lock.h"
#include "platform/named_file.h"
#include "platform/process/broken_pipe.h"
#include "platform/process/child_program.h"
#include "platform/process/child_start.h"
#include "platform/process/stop_notice.h"
#include "platform/terminal/standard_streams.h"

namespace sbspacer {
namespace {

constexpr std::string_view kProgram = kLockMaker;  // one name for its lines and its locks
constexpr std::string_view kUsage =
    "Usage: sbspacer-areas [--jobs N] [--verbose] [--lock-wait SECONDS] "
    "[--crashmail-prefs FILE]... [DIR...] (see man sbspacer-areas)\n";
constexpr std::string_view kHelp =
    "Usage: sbspacer-areas [OPTION]... [--] [DIR...]\n"
    "Runs sbspacer in every mail area given, several at once, telling only\n"
    "the areas that failed: those of each crashmail configuration, then each DIR.\n"
    "\n"
    "  --crashmail-prefs FILE  pad the MSG areas of this crashmail configuration,\n"
    "                          holding its tosser's lock FILE.busy (more than once)\n"
    "  -j, --jobs N            pad up to N areas at once (1 to 64)\n"
    "  --verbose               also tell each area that ended normally\n"
    "  --lock-wait SECONDS     wait this long for the tosser's lock (default 600)\n"
    "  --help                  print this help and exit\n"
    "  --version               print the version and exit\n"
    "\n"
    "Exit status: 0 every area ended normally, 1 any did not, 2 a command line\n"
    "not understood. See man sbspacer-areas.\n";

// Areas padded at once unless --jobs says otherwise: one per processor, up
// to where the disk, not the processors, sets the pace (bench/README.md).
constexpr unsigned kMostDefaultJobs = 12;

// What begins a line: the program's name, unless the stream is the
// journal, which names the program on each line itself.
std::string line_start(bool to_journal) {
  return to_journal ? "" : std::string(kProgram) + ": ";
}

std::string line_about(bool to_journal, std::string_view subject, std::string_view text) {
  return line_start(to_journal) + std::string(subject) + ": " + std::string(text) + "\n";
}

void tell(std::string_view subject, std::string_view text) {
  write_standard_error(line_about(standard_error_is_journal(), subject, text));
}

bool tell_normal_end(std::string_view subject, std::string_view text) {
  return write_standard_output(line_about(standard_output_is_journal(), subject, text));
}

// The areas of every configuration, then those named. False, after saying
// why, when a configuration cannot be read or names no area to pad.
bool collect_areas(const AreasCommandLine& line, std::vector<Area>& areas) {
  for (const std::string& file : line.prefs_files) {
    std::string prefs;
    if (int error = read_named_file(file, prefs); error != 0) {
      tell(file, error_number_text(error));
      return false;
    }
    std::vector<std::string> found = crashmail_msg_area_directories(prefs);
    if (found.empty()) {
      tell(file, "no AREA in the MSG messagebase");
      return false;
    }
    for (std::string& directory : found) areas.push_back({std::move(directory), true});
  }
  for (const std::string& directory : line.directories) areas.push_back({directory, false});
  return true;
}

unsigned default_jobs() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMostDefaultJobs);
}

// Tells how the area's run ended; returns its share of the exit status.
int tell_area_end(const Area& area, const AreaRun& ended, bool verbose) {
  const ProgramRun& run = ended.run;
  std::string summary;
  if (!ended.started) {
    tell(area.directory, "not padded: stopped by a signal");
    return 1;
  }
  if (area.configured && run.directory_error == ENOENT) {
    // The tosser makes an area's directory with its first message: no
    // failure, but said, so that a mistyped path in the configuration shows.
    summary = "no directory";
  } else if (padded_by_another_run(run)) {
    // Only a run of sbspacer that is not stopped is padding the area now.
    if (ended.holder.kind != AreaHolder::kRun) {
      tell(area.directory, ended.holder.text);
      return 1;
    }
    summary = "padded by another run at the same time";
  } else if (std::string failure = area_failure_text(run); !failure.empty()) {
    tell(area.directory, failure);
    return 1;
  } else {
    summary = run_summary(run);
    if (summary.empty()) summary = "ended normally";
  }
  if (!verbose) return 0;
  return tell_normal_end(area.directory, summary) ? 0 : 1;
}

}  // namespace

int run_areas(std::span<char* const> arguments) {
  const AreasCommandLine line = parse_areas_command_line(arguments);
  if (line.help) return write_standard_output(kHelp) ? 0 : 1;
  if (line.version) {
    return write_standard_output("sbspacer-areas " SBSPACER_VERSION_TEXT "\n") ? 0 : 1;
  }
  if (!line.understood) {
    write_standard_error(kUsage);
    return 2;
  }
  // The sbspacer installed with this program, not whichever PATH finds first:
  // cron's PATH does not reach /usr/local/bin, and the two come as a pair.
  const std::string own_directory = own_program_directory();
  if (own_directory.empty()) {
    tell("/proc/self/exe", "cannot find the directory of this program");
    return 1;
  }
  const std::string sbspacer = own_directory + "/sbspacer";
  std::vector<Area> areas;
  if (!collect_areas(line, areas)) return 1;

  // Before the tosser's lock is taken: a stop request from now on is only
  // noted, and the lock is let go on the way out, also when standard
  // output or standard error goes to a pipe nobody reads any more.
  notice_stop_requests();
  survive_broken_pipes();
  keep_child_ends();
  TosserLocks locks;
  const TosserLockWait wait = take_tosser_locks(
      line.prefs_files, line.lock_wait_seconds, line_start(standard_error_is_journal()), locks,
      [](const std::string& lock_file, const std::string& text) { tell(lock_file, text); });
  if (wait.outcome == TosserLockWait::kStillLocked || wait.outcome == TosserLockWait::kCannotLock) {
    tell(wait.lock_file, wait.text);
    return 1;
  }
  int status = 0;
  run_in_areas(sbspacer, areas, line.jobs != 0 ? line.jobs : default_jobs(),
               [&](const Area& area, const AreaRun& run) {
                 status |= tell_area_end(area, run, line.verbose);
               });
  return status;
}

}  // namespace sbspacer
