// Holding a run at a known point, for tests that act while it waits or
// pads: a program started in the background whose process can be watched,
// and a stand-in interpreter that stops in chosen areas until released.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/mail_dir.h"
#include "support/split_output.h"
#include "support/test_support.h"
#include "support/tmux_terminal.h"

namespace sbspacer::testing {

// A program run in the background, its standard streams kept apart.
class BackgroundRun {
 public:
  BackgroundRun(const std::vector<std::string>& argv, const RunOptions& options) {
    const std::string pid_file = scratch_.file("pid");
    std::vector<std::string> wrapped = {"/bin/sh", "-c",
                                        "echo $$ > '" + pid_file + ".new' && mv '" + pid_file +
                                            ".new' '" + pid_file + "' && exec \"$0\" \"$@\""};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    result_ = std::async(std::launch::async,
                         [wrapped, options] { return run_splitting_output(wrapped, options); });
  }
  ~BackgroundRun() {
    if (result_.valid()) result_.wait();
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // The program's process id; 0 when it never started.
  pid_t pid() {
    if (pid_ == 0 && eventually([&] { return file_exists(scratch_.file("pid")) || ended(); }) &&
        file_exists(scratch_.file("pid"))) {
      pid_ = static_cast<pid_t>(std::atoi(read_file(scratch_.file("pid")).c_str()));
    }
    return pid_;
  }

  // Whether its (first) thread is blocked in a sleep now: a wait that looks again later.
  bool sleeping() {
    const std::string path = "/proc/" + std::to_string(pid()) + "/syscall";
    if (pid() == 0 || !file_exists(path)) return false;
    std::istringstream fields(read_file(path));
    long number = -1;
    fields >> number;
    return number == SYS_nanosleep || number == SYS_clock_nanosleep;
  }

  bool ended() const {
    return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  void signal(int signal_number) { kill(pid(), signal_number); }
  SplitResult finish() { return result_.get(); }

 private:
  TempDir scratch_;
  pid_t pid_ = 0;
  std::future<SplitResult> result_;
};

// A stand-in interpreter (COMSPEC) for areas that are to be held: in an
// area whose directory's last name component has a gate, the listing
// waits until the test opens the gate (a minute at most), then the bundled
// interpreter runs every line as usual.
class AreaGates {
 public:
  AreaGates(const TempDir& tools, const std::vector<std::string>& held_names) : tools_(tools) {
    for (const std::string& name : held_names) mkfifo(tools_.file("go-" + name).c_str(), 0600);
    comspec_ = stand_in_interpreter(
        tools_, "T='" + tools_.path +
                    "'\n"
                    "name=${PWD##*/}\n"
                    "case \"$2\" in dir*)\n"
                    "  if [ -p \"$T/go-$name\" ]; then\n"
                    "    : > \"$T/reached-$name\"\n"
                    "    timeout --foreground 60 cat \"$T/go-$name\" > /dev/null\n"
                    "  fi ;;\n"
                    "esac\n"
                    "exec \"$REAL\" \"$@\"");
  }

  const std::string& comspec() const { return comspec_; }  // "COMSPEC=..."

  // Waits until the area's run stands at its gate.
  bool reached(const std::string& name) const {
    return eventually([&] { return file_exists(tools_.file("reached-" + name)); });
  }

  // Lets the area's run go on past its gate.
  bool open(const std::string& name) const {
    int fd = -1;
    // A FIFO opens for writing without waiting only once its reader has it open.
    if (!eventually([&] {
          fd = ::open(tools_.file("go-" + name).c_str(), O_WRONLY | O_NONBLOCK);
          return fd >= 0;
        })) {
      return false;
    }
    const bool written = ::write(fd, "go\n", 3) == 3;
    ::close(fd);
    return written;
  }

 private:
  const TempDir& tools_;
  std::string comspec_;
};

}  // namespace sbspacer::testing
