#include "pass/mail_pass.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "failure/failure.h"
#include "interpreter/command_line.h"
#include "pass/failure_report.h"
#include "pass/left_for_sysop.h"
#include "pass/listing_line.h"
#include "pass/listing_reader.h"
#include "pass/report_output.h"
#include "pass/report_texts.h"
#include "pass/status_line.h"
#include "pass/whole_listing.h"
#include "platform/files/directory_lock.h"
#include "platform/files/files.h"
#include "platform/names/directory_watch.h"
#include "platform/names/dos_name_rules.h"
#include "platform/process/break_control.h"
#include "platform/process/broken_pipe.h"
#include "platform/process/child_start.h"
#include "platform/process/clock.h"
#include "platform/process/file_size_limit.h"
#include "platform/process/status_channel.h"
#include "platform/process/stop_requests.h"
#include "rewrite/leftover_restore.h"
#include "rewrite/message_file.h"
#include "rewrite/message_names.h"
#include "rewrite/rewrite_group.h"

namespace sbspacer {
namespace {

constexpr std::string_view kBanner =
    "* This version of SBSPACER (1-4-89) is contained in SBSPAK.ARC";
constexpr std::string_view kCredit = "* Written by the SBSPACER developers for FidoNet sysops";
constexpr std::string_view kLooking = "  Looking for *.MSG files...";
constexpr std::string_view kNoFiles = "  No *.MSG files in this Drive/Directory!";
constexpr std::string_view kWrongDirectory = "  Do you have SBSPACER in your Mail directory?";
constexpr std::string_view kEnd = "End of SBSPACER";
constexpr std::string_view kNoSeenBy = "  No SEEN-BY:s in ";
constexpr std::string_view kInUse = "  In use: ";
constexpr std::string_view kChangedMeanwhile = "  Changed meanwhile: ";
constexpr std::string_view kListingCommand = "dir *.MSG > temp";
constexpr std::string_view kListingName = "temp";

struct Counters {
  std::int64_t files_examined = 0;
  std::int64_t files_rewritten = 0;
  // The first message left for the sysop: the run ends with its report.
  std::optional<Failure> left_for_sysop;
};

// Renames that only the closing directory sync makes durable.
struct DirectoryChanges {
  bool renamed = false;
};

// A run stopped between a message's delete and its rename left that
// message under its scratch name only, or moved aside: each leftover is
// healed before the listing (removed, or given a name), so that the
// messages are listed and examined like any other.
void restore_interrupted_rewrites(Directory& directory, ReportOutput& out,
                                  CommandRunner& interpreter, DirectoryChanges& changes) {
  // Mostly there is none, and the index is looked through once for each kind.
  if (leftover_entries(directory).empty()) return;
  // The watch's start reads the directory again: the leftovers are taken from that.
  at_step(FailureSite::kLookUpName, [&] { return watch_indexed_directory(directory); });
  for (const LeftoverEntry& leftover : leftover_entries(directory)) {
    const std::optional<std::string> line = restore_leftover(directory, leftover, interpreter);
    if (!line) continue;
    changes.renamed = true;
    report_line(out, *line);
  }
}

// Skips the listing's header lines. Returns true with the first file line
// in `line`, or with `line` empty when the listing is empty; false when the
// listing holds no file line at all.
bool find_first_file_line(ListingReader& listing, std::string& line) {
  if (listing_at_end(listing)) return true;
  line = read_listing_line(listing);
  while (!is_file_line(line)) {
    if (listing_at_end(listing)) return false;
    line = read_listing_line(listing);
  }
  return true;
}

void report_no_message_files(Directory& directory, ReportOutput& out, ListingReader& listing) {
  report_line(out, kNoFiles);
  report_line(out, kWrongDirectory);
  close_listing(listing);
  at_step(FailureSite::kDeleteListing, [&] { return delete_file(directory, kListingName); });
  report_line(out, kEnd);
}

// The member of the group that a failure names: the report's file is its
// message or its scratch copy (the base name is what comes before the dot).
const std::string* member_named_by(const std::vector<std::string>& members,
                                   const Failure& failure) {
  const std::string_view named =
      std::string_view(failure.subject)
          .substr(0, std::min(failure.subject.find('.'), failure.subject.size()));
  for (const std::string& member : members) {
    if (equal_ignoring_ascii_case(member, named)) return &member;
  }
  return nullptr;
}

// Replaces the group's messages. When one of them fails, the progress row
// shows that message again, as it did while each message was replaced on
// its own turn, so that the report below it is read with the right name.
// The names are kept apart: a failed group is emptied before it rethrows.
GroupOutcome replace_group_shown(Directory& directory, ReportOutput& out,
                                 CommandRunner& interpreter, RewriteGroup& group) {
  std::vector<std::string> members;
  members.reserve(group.members.size());
  for (const PendingRewrite& member : group.members) members.push_back(member.base_name);
  try {
    // The progress so far is out before the group's sync, the longest wait
    // of the pass, as far as a terminal takes it without a wait. An output
    // that refuses it (a pipe whose reader has gone) fails the group, whose
    // messages are then left as they are.
    if (!group.members.empty()) {
      try {
        screen_offer(out.screen);
      } catch (...) {
        abandon_group(directory, group);
        throw;
      }
    }
    return replace_group(directory, group, interpreter);
  } catch (const Failure& failure) {
    if (const std::string* member = member_named_by(members, failure)) {
      try {
        progress_line(out, progress_text(*member, kMessageExtension));
      } catch (const OsError&) {
        // The screen fails too: the report says what failed first.
      }
    }
    throw;
  }
}

// A message whose names need a person is left as it is, with a line in the
// log, and counts as one with nothing to do; the messages waiting in the
// group are not concerned.
PreparedMessage prepare_unless_left(Directory& directory, ReportOutput& out,
                                    const std::string& base, ReadBuffer& read_buffer,
                                    Counters& counters) {
  try {
    return prepare_message_file(directory, base, read_buffer);
  } catch (const Failure& failure) {
    if (!needs_a_person(failure)) throw;
    log_line(out, left_for_sysop_line(failure, base));
    if (!counters.left_for_sysop) counters.left_for_sysop = failure;
    return {MessageOutcome::kUnchanged, std::nullopt};
  }
}

// One message per file line. The closing lines of the listing end the pass,
// and its very last line is never taken: it is read but the listing is
// then at its end. Messages to rewrite wait in a group until it is full,
// then are replaced together.
Counters run_file_pass(Directory& directory, ReportOutput& out, CommandRunner& interpreter,
                       ListingReader& listing, std::string line, DirectoryChanges& changes) {
  Counters counters;
  RewriteGroup group;
  // A message another program wrote meanwhile is left for a later run;
  // one it replaced, removed or renamed is left as that program made it,
  // which may have cost a rename or a delete for the directory's sync.
  bool changed_meanwhile = false;
  auto replace_waiting = [&] {
    GroupOutcome outcome = replace_group_shown(directory, out, interpreter, group);
    counters.files_rewritten += static_cast<std::int64_t>(outcome.replaced);
    for (const std::string& left : outcome.left_in_use) {
      log_line(out, std::string(kInUse) + message_name_of(left));
    }
    for (const std::string& note : outcome.notes) log_line(out, note);
    for (const std::string& left : outcome.changed_meanwhile) {
      log_line(out, std::string(kChangedMeanwhile) + message_name_of(left));
    }
    changed_meanwhile = changed_meanwhile || !outcome.changed_meanwhile.empty();
  };
  out.progress_row = screen_cursor_row(out.screen);
  ReadBuffer read_buffer;  // each message's text, until the next one's
  try {
    while (!listing_at_end(listing)) {
      if (!is_file_line(line)) break;
      std::string base = base_name(line);
      ++counters.files_examined;
      progress_line(out, progress_text(base, extension_field(line)));
      // A message listed twice is read again only once its first rewrite is done.
      if (group_holds(group, base)) replace_waiting();
      PreparedMessage prepared = prepare_unless_left(directory, out, base, read_buffer, counters);
      switch (prepared.outcome) {
        case MessageOutcome::kRewritten:
          add_to_group(group, std::move(*prepared.rewrite));
          break;
        case MessageOutcome::kNoSeenBy:
          log_line(out, std::string(kNoSeenBy) + message_name_of(base));
          break;
        case MessageOutcome::kInUse:
          log_line(out, std::string(kInUse) + message_name_of(base));
          break;
        case MessageOutcome::kChangedMeanwhile:  // gone since the listing
          log_line(out, std::string(kChangedMeanwhile) + message_name_of(base));
          break;
        case MessageOutcome::kUnchanged:
          break;
      }
      check_stop_requests();  // every message read so far is whole: a safe point
      if (group_is_full(group)) {
        replace_waiting();
        check_stop_requests();  // the group's messages are whole under their names
      }
      line = read_listing_line(listing);
    }
  } catch (...) {
    // What one message at a time would have done before this failure or
    // stop request, the group does now: the messages ahead are replaced
    // first (a group that failed itself is empty by now).
    replace_waiting();
    throw;
  }
  replace_waiting();
  check_stop_requests();
  if (counters.files_rewritten > 0 || changed_meanwhile) changes.renamed = true;
  return counters;
}

// The status channel's line for a run that came to its normal end.
std::string run_steps(ReportOutput& out, std::optional<std::string> outside_interpreter) {
  // First of all: a run refused here has read and written nothing.
  const DirectoryLock lock =
      at_step(FailureSite::kLockRunLog, [&] { return lock_current_directory(); });
  // The run's directory: every look-up of a DOS name (dos_names.h), the
  // built-in interpreter's too, asks its index. Its watch is set up only
  // once the run acts (a leftover to restore, a message to pad): a run
  // that only reads sets up none.
  Directory directory = at_step(FailureSite::kLookUpName, [] { return index_current_directory(); });
  const float start = clock_seconds(read_clock());
  // The log's own lock keeps out a run of an earlier version, which locks
  // only the log. From here each block written to the log is a safe point:
  // a stop request ends the run there with "Break" (report_output.h).
  out.log = open_locked_run_log(directory, kRunLogName);
  screen_line(out, "");
  screen_line(out, kBanner);
  screen_line(out, kCredit);
  std::string header = run_header(read_clock());
  screen_line(out, "");
  log_line(out, header);
  DirectoryChanges changes;
  CommandRunner interpreter{out.screen, directory, std::move(outside_interpreter)};
  restore_interrupted_rewrites(directory, out, interpreter, changes);

  log_line(out, kLooking);
  screen_text(out, kLooking);
  const CommandEnd listed = at_step(FailureSite::kRunCommand,
                                    [&] { return run_command_line(interpreter, kListingCommand); });
  // A stop request that ended the interpreter too is met as such.
  check_stop_requests();
  check_listing_is_whole(directory, listed, kListingName);
  ListingReader listing = open_listing(directory, kListingName);

  std::string first_line;
  std::string status(kStatusNoMessages);
  std::optional<Failure> left_for_sysop;
  if (find_first_file_line(listing, first_line)) {
    Counters counters = run_file_pass(directory, out, interpreter, listing, first_line, changes);
    left_for_sysop = counters.left_for_sysop;
    std::string summary = summary_text(counters.files_examined, counters.files_rewritten);
    log_line(out, summary);
    to_progress_row(out);
    // Longer than any progress line, so it covers the last one.
    screen_line(out, summary);
    status = ended_status_line(counters.files_examined, counters.files_rewritten, summary);
    close_listing(listing);
    at_step(FailureSite::kDeleteListing, [&] { return delete_file(directory, kListingName); });
  } else {
    report_no_message_files(directory, out, listing);
  }

  // The renames are durable once the directory is: one sync covers them all.
  if (changes.renamed) {
    screen_flush(out.screen);
    at_step(FailureSite::kSyncDirectory, [&] { return sync_current_directory(); });
  }
  // Every other message is padded and durable: the run ends with the
  // report of the first name left for the sysop, so that cron still mails it.
  if (left_for_sysop) throw *left_for_sysop;
  std::int64_t seconds = elapsed_seconds(start, clock_seconds(read_clock()));
  report_line(out, elapsed_text(seconds));
  // The last of the screen's texts: a write that fails is reported.
  screen_flush(out.screen);
  // Every run's block in the log ends with this line.
  log_line(out, " ");
  close_run_log(out.log);
  close_screen(out.screen);
  return status;
}

}  // namespace

int run_mail_pass(std::optional<std::string> outside_interpreter) {
  const int status_fd = take_status_descriptor();
  disable_break();
  catch_stop_requests();
  ignore_file_size_signal();
  survive_broken_pipes();
  keep_child_ends();
  ReportOutput out;
  int status = 0;
  std::string status_line;
  auto fail = [&](const Failure& failure) {
    report_failure(out, failure);
    status_line = failure_status_line(failure);
    status = 1;
  };
  try {
    out.screen = open_screen();
    status_line = run_steps(out, std::move(outside_interpreter));
  } catch (const Failure& failure) {
    fail(failure);
  } catch (OsError& error) {
    // Met outside the steps that place their failures: the terminal's, or
    // a look-up's of its own (the index's read of the directory).
    fail(failure_at(FailureSite::kLookUpName, std::move(error)));
  } catch (const std::bad_alloc&) {
    fail(Failure{FailureKind::kOutOfStringSpace, FailureSite::kOther, ENOMEM, ""});
  } catch (const std::length_error&) {
    // A text past what a string can hold: the store for texts is exhausted.
    fail(Failure{FailureKind::kOutOfStringSpace, FailureSite::kOther, 0, ""});
  } catch (...) {
    // Nothing else is thrown on purpose; whatever it was, the run ends
    // through the report, with the screen restored.
    fail(Failure{FailureKind::kDeviceIoError, FailureSite::kOther, 0, ""});
  }
  release_stop_requests();
  restore_break();
  write_status_line(status_fd, status_line);
  return status;
}

}  // namespace sbspacer
