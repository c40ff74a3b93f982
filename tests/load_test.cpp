// A mail directory of a hundred thousand messages: the run completes, pads
// exactly the ones that need it, and its peak memory stays within 16 MB:
// a compact entry per directory entry in the index of the directory, and
// nothing else that grows with the number of messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "support/padding_oracle.h"
#include "support/test_support.h"

extern char** environ;

namespace sbspacer::testing {
namespace {

// A 300-byte message; every tenth one has a SEEN-BY block to pad.
std::string numbered_message(int number) {
  const std::string block = number % 10 == 0 ? "SEEN-BY: 50/128 5020/32\r\x01PATH: 5020/316\r"
                                             : "SEEN-BY: 50/128 5020/32 \r\x01PATH: 5020/316 \r";
  std::string text = "AREA:TEST\r\x01MSGID: 2:5020/316 " + std::to_string(number) +
                     "\rHello\r--- Ed\r * Origin: Here (2:5020/316)\r" + block;
  std::string message = stored_message(text);
  if (message.size() < 300) message.insert(190, 300 - message.size(), '\r');
  return message;
}

void write_messages(const std::string& directory, int count) {
  for (int number = 1; number <= count; ++number) {
    const std::string bytes = numbered_message(number);
    const std::string path = directory + "/" + std::to_string(number) + ".msg";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
}

struct MeasuredRun {
  int exit_status = -1;
  long peak_kilobytes = 0;  // of the program and every process it waited for
};

// Runs sbspacer in `directory`, its output thrown away, and takes the peak
// resident size from wait4, which counts the program and its own children.
MeasuredRun run_measured(const std::string& directory) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("COMSPEC=", 0) != 0) environment.emplace_back(*entry);
  }
  std::vector<char*> env;
  for (std::string& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);
  std::string program = sbspacer_program();
  char* argv[] = {program.data(), nullptr};
  pid_t child = 0;
  MeasuredRun measured;
  int error = spawn_program(&child, program.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return measured;
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) measured.exit_status = WEXITSTATUS(status);
  measured.peak_kilobytes = usage.ru_maxrss;
  return measured;
}

TEST(Load, HundredThousandMessagesInFlatMemory) {
  if (kSanitizedBuild) GTEST_SKIP() << "the sanitizer's own memory hides the program's";
  TempDir small;
  TempDir large;
  write_messages(small.path, 1000);
  write_messages(large.path, 100000);

  MeasuredRun small_run = run_measured(small.path);
  MeasuredRun large_run = run_measured(large.path);
  ASSERT_EQ(small_run.exit_status, 0);
  ASSERT_EQ(large_run.exit_status, 0);

  const std::string figures = "peak resident size: " + std::to_string(small_run.peak_kilobytes) +
                              " KB for 1,000 messages, " +
                              std::to_string(large_run.peak_kilobytes) + " KB for 100,000";
  std::cout << figures << "\n";
  RecordProperty("figures", figures);

  // Every message that needed it is padded, every other one is as it was.
  int wrong = 0;
  for (int number = 1; number <= 100000; ++number) {
    const std::string original = numbered_message(number);
    const std::string expected = pad_seen_by_block_model(original).text;
    if (read_file(large.file(std::to_string(number) + ".msg")) != expected) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(directory_names(large.path).size(), 100001u);  // the messages and the run log
  EXPECT_NE(read_file(large.file("sbspacer.log"))
                .find("  Processed 100000 messages.  Rewrote 10000 messages.\r\n"),
            std::string::npos);

  EXPECT_LT(large_run.peak_kilobytes, 16 * 1024) << figures;
}

}  // namespace
}  // namespace sbspacer::testing
