#include "platform/process/process_look.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <sstream>

#include "platform/named_file.h"

namespace sbspacer {

std::optional<std::string> read_proc_file(const std::string& path) {
  std::string text;
  if (read_named_file(path, text) != 0) return std::nullopt;
  return text;
}

namespace {

std::string file_name_of(std::string path) {
  // A program replaced on disk while it runs (a package upgrade).
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path.substr(path.rfind('/') + 1);
}

// The program from its executable, or, where another user's process hides
// that, from the first word of its command line.
std::string program_of(const std::string& proc) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink((proc + "/exe").c_str(), target, sizeof target - 1);
  if (length > 0) return file_name_of(std::string(target, static_cast<std::size_t>(length)));
  const std::optional<std::string> command_line = read_proc_file(proc + "/cmdline");
  if (!command_line || command_line->empty()) return "";
  return file_name_of(command_line->substr(0, command_line->find('\0')));
}

// The kernel gives the first PID namespace this fixed number.
constexpr std::string_view kFirstPidNamespace = "pid:[4026531836]";

}  // namespace

std::optional<ProcessLook> look_at_process(pid_t process) {
  if (process <= 0) return std::nullopt;
  const std::string proc = "/proc/" + std::to_string(process);
  const std::optional<std::string> stat = read_proc_file(proc + "/stat");
  // The fields after the command name, which is in parentheses and may
  // hold any byte, a parenthesis too: the state first, the start 20th.
  const std::size_t name_end = stat ? stat->rfind(')') : std::string::npos;
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(name_end + 1));
  ProcessLook look;
  fields >> look.state;
  std::string skipped;
  for (int field = 0; field < 18; ++field) fields >> skipped;
  if (!(fields >> look.start)) return std::nullopt;
  look.program = program_of(proc);
  return look;
}

std::uint64_t own_start() {
  const std::optional<ProcessLook> look = look_at_process(::getpid());
  return look ? look->start : 0;
}

std::string boot_id() {
  std::optional<std::string> id = read_proc_file("/proc/sys/kernel/random/boot_id");
  if (!id) return "";
  while (!id->empty() && id->back() == '\n') id->pop_back();
  return *id;
}

std::string pid_namespace() {
  char target[64];
  const ssize_t length = ::readlink("/proc/self/ns/pid", target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

bool in_first_pid_namespace() {
  return pid_namespace() == kFirstPidNamespace;
}

}  // namespace sbspacer
