// sbspacer-cmd /C <command line>: the interpreter the mail pass calls.
// sbspacer-cmd --version: which release it is, as sbspacer tells its own.
//
// Kept free of iostreams and static objects: the pass starts it once per
// message, so its start-up time counts.
#include <unistd.h>

#include <string>
#include <string_view>

#include "interpreter/shell.h"
#include "platform/process/file_size_limit.h"
#include "platform/process/signals.h"
#include "platform/terminal/standard_streams.h"

namespace {

constexpr std::string_view kUsage = "Usage: sbspacer-cmd /C command-line\n";
constexpr std::string_view kVersion = "sbspacer-cmd " SBSPACER_VERSION_TEXT "\n";

bool is_command_switch(std::string_view argument) {
  return argument == "/C" || argument == "/c";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    // A version that cannot be written has not been told: that is a failure too.
    return sbspacer::write_standard_output(kVersion) ? 0 : 1;
  }
  if (argc < 2 || !is_command_switch(argv[1])) {
    // Nothing more to say when standard error is gone; the status tells.
    (void)sbspacer::write_standard_error(kUsage);
    return 2;
  }
  // A command line split by the caller's own shell is joined back with blanks.
  std::string line;
  for (int index = 2; index < argc; ++index) {
    if (index > 2) line += ' ';
    line += argv[index];
  }
  // A reader that went away, or a file size limit met, is a write error to
  // report, not a reason to die.
  sbspacer::take_signals(sbspacer::SignalUse::kInterpreterPipe);
  sbspacer::ignore_file_size_signal();
  // What went wrong is shown as DOS shows it; the status tells the caller.
  // Started by another program, which may change the directory at any
  // time: no index, every name asked of the file system.
  sbspacer::Directory directory;
  return sbspacer::run_shell_command(directory, line, STDOUT_FILENO).status;
}
