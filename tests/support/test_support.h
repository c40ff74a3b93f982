// What the tests share: scratch directories, files as bytes, running the
// real programs as child processes (from several threads at once), and
// whether this build is sanitized.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace sbspacer::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// Never open while a child is being started (spawn_program).
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// What the runs in this directory wrote to its run log.
inline std::string log_of(const TempDir& mail) {
  return read_file(mail.file("sbspacer.log"));
}
bool file_exists(const std::string& path);                          // any entry, links not followed
std::vector<std::string> directory_names(const std::string& path);  // sorted, no . and ..

struct ProcessResult {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string output;  // standard output and standard error, interleaved
};

struct RunOptions {
  std::string directory;                 // working directory of the child
  std::vector<std::string> environment;  // NAME=value entries; empty: no environment at all
  bool inherit_environment = true;       // start from this process's environment (minus COMSPEC)
  std::string input;                     // fed to standard input, then closed
};

// Runs argv[0] (a path) with the options and waits for it. Safe to call
// from several threads at once.
ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options);

// posix_spawn for every child the tests start, from whichever thread: the
// child keeps descriptors 0 to 2 only, and none is started while
// write_file has a file open in another thread. A fixture's descriptor
// open for writing in a child, even for the moment before its exec, is a
// writer that the program's read lease sees in another test's run.
int spawn_program(pid_t* child, const char* path, posix_spawn_file_actions_t* actions,
                  const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);

// The built programs, from the build.
std::string sbspacer_program();
std::string interpreter_program();

// Runs sbspacer in `directory` with COMSPEC unset unless `extra_environment` sets it.
ProcessResult run_sbspacer(const std::string& directory,
                           const std::vector<std::string>& extra_environment = {});

// A stored message: a 190-byte header (names, subject, date) and the text, NUL-terminated.
std::string stored_message(const std::string& text);
// The same with another subject: another message, where no MSGID tells.
std::string stored_message_about(const std::string& subject, const std::string& text);

// Polls until the condition holds; false when it has not after a generous
// bound. Every wait of the tests has one: a test that waits for what never
// comes fails, saying what it waited for, rather than hang.
inline constexpr std::chrono::seconds kGenerousWait{30};
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Runs task(0) .. task(count - 1) on a few threads.
void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task);

// Whether this build runs under AddressSanitizer, whose runtime makes calls of its own.
constexpr bool kSanitizedBuild =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace sbspacer::testing
