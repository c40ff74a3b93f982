/*
 * Gives the tests scratch directories, whole-file reads and writes, child processes and sample
 * messages. TempDir provides the place, write_file fills it, run_process runs a program there, and
 * read_file and directory_names show what it left. This may happen on several threads at once, so
 * write_file and spawn_program share one lock, which keeps a child from starting while a fixture
 * is open for writing. Reads, writes and listings throw on failure, while a started program's own
 * failure comes back in the ProcessResult.
 */
#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace sbspacer::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/sbspacer-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
  chmod(path.c_str(), 0777);  // tests may run the program as an unprivileged user
}

namespace {

// Held shared while write_file has its file open, exclusively while a
// child is started.
std::shared_mutex& fixture_writes() {
  // Without the lock, a child forked on another thread could hold a copy of a script's writing
  // descriptor until its exec, and running that script meanwhile would fail with ETXTBSY. Writers
  // share the lock, as they do not disturb one another.
  static std::shared_mutex writes;
  return writes;
}

// Tests take rights away (read-only directories): give them back, so that
// the tree can be removed by a user who is not root.
void make_removable(const std::filesystem::path& directory) {
  std::error_code ignored;
  // Done before the listing, which needs the read and search rights, and before the removal, which
  // needs the write right.
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
    // is_directory follows links, so the second test keeps the walk from changing rights outside
    // the tree.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) make_removable(entry.path());
  }
}

}  // namespace

TempDir::~TempDir() {
  make_removable(path);
  std::error_code ignored;  // a leftover scratch directory is harmless
  std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::shared_lock<std::shared_mutex> no_child_starts(fixture_writes());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  if (close(fd) != 0 || done != bytes.size()) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool file_exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> directory_names(const std::string& path) {
  std::vector<std::string> names;
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) throw std::runtime_error("cannot list " + path);
  while (const dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(directory);
  // readdir promises no order; sorting lets tests compare whole lists. It goes by byte, so "B"
  // comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}

// Returns 0 or an error number, as posix_spawn does. The closing action is added after the
// caller's own, and actions run in order, so the caller's dup2 steps still find their pipe ends
// open. The caller initialises and destroys `actions`.
int spawn_program(pid_t* child, const char* path, posix_spawn_file_actions_t* actions,
                  const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  // Closed in the child before its exec, which posix_spawn waits for.
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  std::unique_lock<std::shared_mutex> no_fixture_open(fixture_writes());
  return posix_spawn(child, path, actions, attributes, argv, envp);
}

ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  std::vector<std::string> environment;
  if (options.inherit_environment) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      // Keeps the tester's own COMSPEC from the program; a test that wants one passes it in
      // options.environment, added below.
      if (std::strncmp(*entry, "COMSPEC=", 8) != 0) environment.emplace_back(*entry);
    }
  }
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());

  int output_pipe[2];
  int input_pipe[2];
  // Close-on-exec: safe from several threads at once, since no other child
  // inherits these pipes, and a grandchild that lives on (a daemon) holds
  // only its own standard streams.
  if (pipe2(output_pipe, O_CLOEXEC) != 0 || pipe2(input_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output_pipe[1], 2);
  if (!options.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  pid_t child = 0;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  int error = spawn_program(&child, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(input_pipe[0]);
  // If the parent kept this writing end, the read loop below would never see the end of the
  // output.
  close(output_pipe[1]);
  if (error != 0) {
    close(input_pipe[1]);
    close(output_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  // Small inputs only: a pipe buffer holds them before the child reads.
  if (!options.input.empty() &&
      write(input_pipe[1], options.input.data(), options.input.size()) < 0) {
    // The child may have ended without reading; its result tells the test what happened.
  }
  close(input_pipe[1]);

  ProcessResult result;
  char buffer[65536];
  // The output is drained before waitpid: a child that fills the pipe blocks until someone reads,
  // so waiting first could last forever.
  for (;;) {
    ssize_t got = read(output_pipe[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(output_pipe[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string sbspacer_program() {
  return SBSPACER_PROGRAM;
}
std::string interpreter_program() {
  return SBSPACER_INTERPRETER;
}

ProcessResult run_sbspacer(const std::string& directory,
                           const std::vector<std::string>& extra_environment) {
  RunOptions options;
  options.directory = directory;
  options.environment = extra_environment;
  return run_process({sbspacer_program()}, options);
}

std::string stored_message(const std::string& text) {
  // Whatever the fields leave free stays zero. With the closing zero byte, the text "abc" gives
  // 194 bytes.
  std::string header(190, '\0');
  auto put = [&header](std::size_t offset, const std::string& field) {
    header.replace(offset, field.size(), field);
  };
  put(0, "Sysop");
  put(36, "All");
  put(72, "Test message");
  put(144, "23 Dec 26  01:47:09");
  return header + text + std::string(1, '\0');
}

std::string stored_message_about(const std::string& subject, const std::string& text) {
  std::string message = stored_message(text);
  std::string field(72, '\0');
  // The whole field, bytes 72 to 143, is replaced, so nothing of "Test message" shows behind a
  // shorter subject. The subject may have 72 bytes at most: 80 would overwrite the first 8 of the
  // date at 144.
  field.replace(0, subject.size(), subject);
  return message.replace(72, field.size(), field);
}

void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task) {
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      // Reading and raising the counter is one atomic step, so each index goes to one thread. The
      // task must not throw, as an exception that leaves a std::thread ends the process.
      for (std::size_t index = next++; index < count; index = next++) task(index);
    });
  }
  for (std::thread& thread : pool) thread.join();
}

}  // namespace sbspacer::testing
