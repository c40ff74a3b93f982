/*
 * Builds the argument list, environment, descriptors and signal mask of a new program, hands them
 * to posix_spawn, and later collects its end with waitpid. A caller passes the pid from a
 * successful start to the wait, once, since the wait reaps the child. Failures come back as errno
 * values in the result.
 */
#include "platform/process/child_start.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string_view>

#include "platform/process/signals.h"

extern char** environ;  // handed on, with the entries a caller adds

namespace sbspacer {
namespace {

// The compared name keeps its '=', so an added "AB=1" replaces "AB=2" but leaves "ABC=3" alone.
// Each added entry must therefore hold a '='.
bool names_entry_of(std::string_view entry, const std::vector<std::string>& added) {
  for (const std::string& each : added) {
    const std::string_view name = std::string_view(each).substr(0, each.find('=') + 1);
    if (entry.rfind(name, 0) == 0) return true;
  }
  return false;
}

// This process's environment with the added entries in place of those of
// their names; this process's own when none is added.
std::vector<std::string> environment_with(const std::vector<std::string>& added) {
  std::vector<std::string> environment;
  for (char** each = environ; *each != nullptr; ++each) {
    if (!names_entry_of(*each, added)) environment.emplace_back(*each);
  }
  environment.insert(environment.end(), added.begin(), added.end());
  return environment;
}

// The pointers lead into `texts`, which must outlive them and stay unchanged. The closing null
// marks the list's end for posix_spawn.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildStart start_child(const ChildProgram& child) {
  std::vector<std::string> argument_texts = {child.program};
  argument_texts.insert(argument_texts.end(), child.arguments.begin(), child.arguments.end());
  std::vector<char*> argv = pointers_to(argument_texts);
  std::vector<std::string> environment;
  std::vector<char*> envp;
  // With nothing added, `envp` stays empty and the spawn below is given `environ` itself.
  if (!child.added_entries.empty()) {
    environment = environment_with(child.added_entries);
    envp = pointers_to(environment);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const ChildDescriptor& descriptor : child.descriptors) {
    if (descriptor.from < 0) {
      posix_spawn_file_actions_addopen(&actions, descriptor.fd, descriptor.path,
                                       descriptor.open_flags, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, descriptor.from, descriptor.fd);
    }
  }
  // File actions run in the order added, so relative descriptor paths are opened from the starting
  // directory, before this change.
  if (!child.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, child.directory.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (child.signal_mask != nullptr) {
    posix_spawnattr_setsigmask(&attributes, child.signal_mask);
    // Without this flag posix_spawn would ignore the mask set above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  }
  ChildStart start;
  start.error = posix_spawn(&start.pid, child.program.c_str(), &actions, &attributes, argv.data(),
                            envp.empty() ? environ : envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // After a failed spawn the pid's value is unspecified, so it is set to -1 again.
  if (start.error != 0) start.pid = -1;
  return start;
}

ChildEnd wait_for_child(pid_t pid) {
  ChildEnd end;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A handler set without SA_RESTART can interrupt the wait; the child still has to be reaped,
    // so only other errors end the loop.
    if (errno != EINTR) {
      end.error = errno;
      return end;
    }
  }
  // Just one of the two applies: after a signal, exit_status stays -1.
  if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

void keep_child_ends() {
  take_signals(SignalUse::kChildEnds);
}

}  // namespace sbspacer
