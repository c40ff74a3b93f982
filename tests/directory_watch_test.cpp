// The directory's index through the whole program when its watch meets
// trouble: a queue that overflows once is followed by a fresh read of the
// directory; one that keeps overflowing makes the run go on without the
// index; names made and removed by the thousand leave a table whose
// look-ups still end; an overflow before the queue announces its events by
// signal is seen; two renames in one batch of events are told apart by
// their cookies. strace holds the program at its reads of the
// directory while the test floods the queue, so every overflow is made,
// not waited for.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/failure_report.h"
#include "support/fault_injection.h"
#include "support/mail_dir.h"
#include "support/padding_oracle.h"
#include "support/stopped_run.h"
#include "support/stored_messages.h"
#include "support/test_support.h"

namespace sbspacer::testing {
namespace {

const std::vector<std::string> kMessages = {"1.msg", "2.msg", "3.msg"};

// How many events the kernel queues for one watch before it drops them.
std::size_t queued_events_limit() {
  const std::string text = read_file("/proc/sys/fs/inotify/max_queued_events");
  return static_cast<std::size_t>(std::strtoull(text.c_str(), nullptr, 10));
}

// Renames one entry back and forth until more events than the queue holds
// have been made: two each (moved from, moved to), none merged.
void flood_the_queue(const TempDir& mail) {
  const std::string there = mail.file("flood-a");
  const std::string back = mail.file("flood-b");
  if (!file_exists(there) && !file_exists(back)) write_file(there, "");
  for (std::size_t made = 0; made <= queued_events_limit() + 64; made += 2) {
    if (file_exists(there)) {
      ASSERT_EQ(rename(there.c_str(), back.c_str()), 0);
    } else {
      ASSERT_EQ(rename(back.c_str(), there.c_str()), 0);
    }
  }
}

void lay_out_messages(const TempDir& mail) {
  for (const std::string& name : kMessages) write_file(mail.file(name), kTossedEchomail);
}

struct OverflowCase {
  const char* name;
  std::vector<std::string> made_after_the_flood;  // events the full queue drops
  std::string report;                             // "" for a normal end
  std::vector<std::string> padded;                // the messages padded
};

// The first read of the directory is done when the run is held, and the
// changes made after the flood are in no event: only a fresh read finds
// them, and it must find every name that was there before too.
TEST(DirectoryWatch, AnOverflowedQueueIsFollowedByAFreshRead) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const std::vector<OverflowCase> cases = {
      {"NothingElse", {}, "", kMessages},
      // The twins hold back their own message only.
      {"TwinMadeAfterTheFlood", {"2.MSG"}, "File already exists: 2.MSG, 2.msg", {"1.msg", "3.msg"}},
  };
  for (const OverflowCase& overflow : cases) {
    TempDir mail;
    lay_out_messages(mail);
    // The index's read of the directory: its entries, then its end.
    StoppedRun run(mail.path, "getdents64", 2);
    ASSERT_TRUE(run.wait_until_stopped()) << overflow.name;
    flood_the_queue(mail);
    for (const std::string& name : overflow.made_after_the_flood) write_file(mail.file(name), "x");
    TracedRun done = run.finish();
    if (overflow.report.empty()) {
      EXPECT_EQ(done.result.exit_status, 0) << overflow.name << "\n" << done.result.output;
      EXPECT_NE(done.result.output.find("Rewrote 3 messages."), std::string::npos)
          << overflow.name << "\n"
          << done.result.output;
    } else {
      std::optional<FailureReport> report = failure_report(done.result.output);
      EXPECT_TRUE(report && report->text == overflow.report) << overflow.name << "\n"
                                                             << done.result.output;
    }
    for (const std::string& name : kMessages) {
      const bool padded =
          std::find(overflow.padded.begin(), overflow.padded.end(), name) != overflow.padded.end();
      EXPECT_EQ(read_file(mail.file(name)), padded ? kTossedEchomailPadded : kTossedEchomail)
          << overflow.name << " " << name;
    }
    for (const std::string& name : overflow.made_after_the_flood) {
      EXPECT_EQ(read_file(mail.file(name)), "x") << overflow.name << " " << name;
    }
  }
}

// Where the watch is set up, in a run recorded first: the occurrences, as
// strace's when= counts them, of the F_GETFL just before the F_SETFL that
// has the queue announce its events by signal (O_ASYNC), and of the end of
// the directory's read that follows.
struct WatchStart {
  std::size_t flags_read = 0;
  std::size_t read_end = 0;
};

WatchStart recorded_watch_start() {
  TempDir recorded;
  lay_out_messages(recorded);
  WatchStart start;
  bool watched = false;
  for (const TracedCall& call : parse_trace(run_sbspacer_traced(recorded.path, {}).trace)) {
    if (call.name == "inotify_add_watch") watched = true;
    if (watched && start.flags_read == 0 && call.name == "fcntl" &&
        call.line.find("F_GETFL") != std::string::npos) {
      start.flags_read = call.occurrence;
    }
    if (watched && call.name == "getdents64" && call.line.find("= 0") != std::string::npos) {
      start.read_end = call.occurrence;
      break;
    }
  }
  return start;
}

// The twin 2.MSG, made after the flood, is seen: it holds back 2.msg only.
void expect_twin_seen(const TempDir& mail, const TracedRun& done) {
  std::optional<FailureReport> report = failure_report(done.result.output);
  EXPECT_TRUE(report && report->text == "File already exists: 2.MSG, 2.msg") << done.result.output;
  EXPECT_EQ(read_file(mail.file("1.msg")), kTossedEchomailPadded);
  EXPECT_EQ(read_file(mail.file("2.msg")), kTossedEchomail);
  EXPECT_EQ(read_file(mail.file("3.msg")), kTossedEchomailPadded);
  EXPECT_EQ(read_file(mail.file("2.MSG")), "x");
}

// The same where the watch is set up: at the first message to pad, after
// the run has read the directory for its index and its listing. The run
// is held at the end of the read that follows the watch, and the queue
// overflows there.
TEST(DirectoryWatch, AnOverflowAfterTheWatchIsSetUpIsFollowedByAFreshRead) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const WatchStart start = recorded_watch_start();
  ASSERT_GT(start.read_end, 2u) << "the watch's read of the directory";
  TempDir mail;
  lay_out_messages(mail);
  StoppedRun run(mail.path, "getdents64", start.read_end);
  ASSERT_TRUE(run.wait_until_stopped());
  flood_the_queue(mail);
  write_file(mail.file("2.MSG"), "x");
  expect_twin_seen(mail, run.finish());
}

// The queue fills up between the watch's start and O_ASYNC: its overflow
// comes with no signal, and every event after it is dropped, the twin made
// after the directory's read included. Only the queue read at the first
// look-up, as if a signal had come, tells that the index must be read again.
TEST(DirectoryWatch, AnOverflowBeforeTheSignalIsAskedForIsSeen) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  const WatchStart start = recorded_watch_start();
  ASSERT_GT(start.flags_read, 0u) << "the watch's F_GETFL";
  ASSERT_GT(start.read_end, 2u) << "the watch's read of the directory";
  TempDir mail;
  lay_out_messages(mail);
  StoppedRun run(mail.path, "fcntl", start.flags_read, {},
                 {"-e", "inject=getdents64:signal=SIGSTOP:when=" + std::to_string(start.read_end)});
  ASSERT_TRUE(run.wait_until_stopped(1));
  flood_the_queue(mail);
  run.resume();
  ASSERT_TRUE(run.wait_until_stopped(2));
  write_file(mail.file("2.MSG"), "x");
  expect_twin_seen(mail, run.finish());
}

// How many times the trace shows `what`.
std::size_t count_of(const std::string& trace, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = trace.find(what); at != std::string::npos; at = trace.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// The program held by strace after every read of the directory from the
// second on (the kernel hands out an entry a read while a signal waits);
// `at_stop` runs while it is held, with the trace so far.
TracedRun run_held_at_every_directory_read(const TempDir& mail,
                                           const std::function<void(const std::string&)>& at_stop) {
  const std::string trace_path = mail.path + ".trace";
  std::future<TracedRun> run = std::async(std::launch::async, [&] {
    return run_sbspacer_traced(mail.path, {"-e", "inject=getdents64:signal=SIGSTOP:when=2+"});
  });
  const std::string stopped = " --- stopped by SIGSTOP ---";
  std::size_t stops = 0;
  const auto deadline = std::chrono::steady_clock::now() + 2 * kGenerousWait;
  while (run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    // The run removes its trace as it ends, maybe between the look and the read.
    std::string trace;
    try {
      if (file_exists(trace_path)) trace = read_file(trace_path);
    } catch (const std::runtime_error&) {
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the run held at each read of the directory has not ended after " << stops
                    << " stops";
      kill_traced_processes(trace);
      break;
    }
    if (count_of(trace, stopped) <= stops) continue;
    ++stops;
    std::size_t at = 0;
    for (std::size_t seen = 0; seen < stops; ++seen) at = trace.find(stopped, at) + 1;
    const std::size_t line = trace.rfind('\n', at);
    const pid_t program =
        static_cast<pid_t>(std::stol(trace.substr(line == std::string::npos ? 0 : line + 1)));
    at_stop(trace);
    kill(program, SIGCONT);
  }
  return run.get();
}

// A queue that overflows at every read of the directory (a small queue
// beside a program churning a big directory) would keep the run reading
// the directory for ever. After a few overflows it goes on without the
// index, every look-up asking the file system, and pads every message.
TEST(DirectoryWatch, RepeatedOverflowsLeaveTheIndexAndTheRunGoesOn) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  lay_out_messages(mail);
  // One flood as each read of the directory begins, the first included.
  constexpr std::size_t kFloods = 30;
  std::size_t floods = 0;
  TracedRun done = run_held_at_every_directory_read(mail, [&](const std::string& trace) {
    if (floods < kFloods && count_of(trace, "O_DIRECTORY) = ") > floods) {
      flood_the_queue(mail);
      ++floods;
    }
  });
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_NE(done.result.output.find("Rewrote 3 messages."), std::string::npos)
      << done.result.output;
  for (const std::string& name : kMessages)
    EXPECT_EQ(read_file(mail.file(name)), kTossedEchomailPadded) << name;
  // Reading again at each overflow, it would have used up every flood.
  EXPECT_LT(count_of(done.trace, "O_DIRECTORY) = "), kFloods / 2) << floods << " floods";
}

// Thousands of distinct names made and removed while the run is held: the
// events leave a table of removed slots, which is built anew as they fill
// it, so that a look-up of a name that is not there (the scratch copies,
// the listing) still meets an empty slot and ends.
TEST(DirectoryWatch, NamesMadeAndRemovedByTheThousandLeaveLookUpsThatEnd) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  lay_out_messages(mail);
  StoppedRun run(mail.path, "getdents64", 2);  // the end of the index's read
  ASSERT_TRUE(run.wait_until_stopped());
  // Fewer events than the queue holds: every one of them is applied.
  const std::size_t names = std::min<std::size_t>(4000, queued_events_limit() / 2 - 100);
  for (std::size_t i = 0; i < names; ++i) {
    const std::string name = mail.file("n" + std::to_string(i) + ".tmp");
    write_file(name, "");
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
  TracedRun done = run.finish();
  EXPECT_EQ(done.result.exit_status, 0) << done.result.output;
  EXPECT_NE(done.result.output.find("Rewrote 3 messages."), std::string::npos)
      << done.result.output;
  for (const std::string& name : kMessages)
    EXPECT_EQ(read_file(mail.file(name)), kTossedEchomailPadded) << name;
}

// Messages with nothing to pad, from the listing's open to its delete: each
// costs its open, its read lease, one read and its close (its status is the
// listing's), the watch's queue is not read, and the progress lines, on a
// pipe here, go out in blocks of kilobytes rather than one write a message,
// their bytes as they were.
TEST(DirectoryWatch, MessagesWithNothingToPadCostFiveCallsEach) {
  if (strace_program().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  constexpr int kCount = 300;  // some 10 KB of progress lines: several blocks
  const std::string padded = pad_seen_by_block_model(kTossedEchomail).text;
  for (int number = 1; number <= kCount; ++number) {
    write_file(mail.file(std::to_string(number) + ".msg"), padded);
  }
  TracedRun run = run_sbspacer_traced(mail.path, {"-y"});
  ASSERT_EQ(run.result.exit_status, 0) << run.result.output;
  std::vector<std::string> between;  // from the listing's open for reading to its delete
  std::vector<std::string> listed;   // the messages in the order the pass opened them
  std::size_t screen_writes = 0;
  bool inside = false;
  for (const TracedCall& call : parse_trace(run.trace)) {
    if (!call.in_program) continue;
    if (call.name == "write" && call.line.rfind("write(1<", 0) == 0) ++screen_writes;
    if (call.name == "openat" && call.line.find("\"temp\", O_RDONLY") != std::string::npos) {
      inside = true;
    }
    if (inside && call.name.rfind("unlink", 0) == 0 &&
        call.line.find("\"temp\"") != std::string::npos) {
      inside = false;
    }
    // Memory is no call of the run's own: a sanitizer's allocator maps its own.
    const bool memory = call.name == "mmap" || call.name == "munmap" || call.name == "brk" ||
                        call.name == "madvise" || call.name == "mprotect";
    if (inside && !memory) between.push_back(call.name + " " + call.line);
    const std::size_t name_at = call.line.find(".msg\"");
    if (inside && call.name == "openat" && name_at != std::string::npos) {
      const std::size_t quote = call.line.rfind('"', name_at);
      listed.push_back(call.line.substr(quote + 1, name_at - quote - 1));
    }
  }
  std::vector<std::string> queue_reads;
  for (const std::string& call : between) {
    if (call.find("inotify") != std::string::npos) queue_reads.push_back(call);
  }
  EXPECT_EQ(queue_reads, std::vector<std::string>{});
  // A few more for the listing's reads and its close, twice: it is read
  // through once to see that it is whole before any message is.
  EXPECT_LE(between.size(), 4u * kCount + 16u) << run.trace;
  // The opening lines before the listing, then blocks of at most 4 KiB.
  EXPECT_LE(screen_writes, 2u + run.result.output.size() / 4096u) << run.trace;

  // The texts as one write each would have put them: a progress text that
  // does not fit in the row's 80 columns starts a new line.
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(kCount));
  std::string expected = opening_screen() + "  Looking for *.MSG files...";
  std::size_t column = 1 + 28;
  auto print = [&](const std::string& text) {
    if (column > 1 && text.size() > 81 - column) {
      expected += "\r\n";
      column = 1;
    }
    expected += text;
    column += text.size();
  };
  for (const std::string& base : listed) {
    print("  Processing file: " + base + ".MSG        ");
  }
  print("  Processed " + std::to_string(kCount) + " messages.  Rewrote 0 messages.");
  expected += "\r\n  Program took N seconds.\r\n";
  EXPECT_EQ(normalized(run.result.output), expected);
}

// Two renames in one batch of events: the REN moves the padded copy out of
// the area, and another file takes the message's name by a rename of its
// own. Only a moved-to event of the copy's own cookie is its arrival: the
// copy never answered to the message's name, so the message moved aside
// is no padded message's original, and it stays in the area (under a
// free number, the name being another file's now).
TEST(DirectoryWatch, ARenamePairsOnlyTheEventsOfOneCookie) {
  TempDir mail;
  TempDir tools;
  TempDir elsewhere;
  write_file(mail.file("1.msg"), kNeedsPadding);
  const std::string other = stored_message_about("Another", "AREA:TEST\rNot this one\r");
  write_file(mail.file("other.tmp"), other);
  const std::string interpreter = stand_in_interpreter(tools,
                                                       "case \"$2\" in\n"
                                                       "  REN*) mv 1.\\$\\$\\$ '" +
                                                           elsewhere.path +
                                                           "/' && mv other.tmp 1.MSG ;;\n"
                                                           "  *) exec \"$REAL\" \"$@\" ;;\n"
                                                           "esac");
  ProcessResult run = run_sbspacer(mail.path, {interpreter});
  const std::string log = read_file(mail.file("sbspacer.log"));
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(log.find("  Restored 2.MSG from 1.$m$, 1.MSG being another message\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(directory_names(mail.path),
            (std::vector<std::string>{"1.MSG", "2.msg", "sbspacer.log"}));
  EXPECT_EQ(read_file(mail.file("1.MSG")), other);
  EXPECT_EQ(read_file(mail.file("2.msg")), kNeedsPadding);
  EXPECT_EQ(directory_names(elsewhere.path), std::vector<std::string>{"1.$$$"});
}

}  // namespace
}  // namespace sbspacer::testing
