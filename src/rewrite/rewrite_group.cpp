#include "rewrite/rewrite_group.h"

#include <algorithm>
#include <utility>

#include "failure/failure.h"
#include "platform/files/files.h"
#include "platform/files/own_files.h"
#include "platform/names/dos_names.h"
#include "rewrite/message_names.h"
#include "rewrite/message_replacement.h"

namespace sbspacer {

void add_to_group(RewriteGroup& group, PendingRewrite rewrite) {
  group.bytes += rewrite.text.size();
  group.members.push_back(std::move(rewrite));
}

bool group_is_full(const RewriteGroup& group) {
  return group.members.size() >= kMaxGroupMessages || group.bytes >= kMaxGroupBytes;
}

bool group_holds(const RewriteGroup& group, std::string_view base_name) {
  return std::any_of(group.members.begin(), group.members.end(), [&](const PendingRewrite& member) {
    return equal_ignoring_ascii_case(member.base_name, base_name);
  });
}

namespace {

// The copies of the members from `first` on, whose messages are whole
// under their names and untouched: none is left beside a whole message.
void remove_copies_from(Directory& directory, RewriteGroup& group, std::size_t first) {
  for (std::size_t i = first; i < group.members.size(); ++i) {
    remove_own_file(directory, scratch_name_of(group.members[i].base_name),
                    group.members[i].scratch);
  }
  group = RewriteGroup{};
}

}  // namespace

void abandon_group(Directory& directory, RewriteGroup& group) {
  remove_copies_from(directory, group, 0);
}

GroupOutcome replace_group(Directory& directory, RewriteGroup& group, CommandRunner& interpreter) {
  std::vector<const OpenFile*> scratch_copies;
  scratch_copies.reserve(group.members.size());
  for (const PendingRewrite& member : group.members) scratch_copies.push_back(&member.scratch);
  GroupOutcome outcome;
  // Members from here on have nothing moved or deleted yet.
  std::size_t untouched = 0;
  try {
    // Every copy on disk in full before the first message goes: a crash from
    // here on leaves each message whole under one of its names.
    if (!scratch_copies.empty())
      at_step(FailureSite::kSyncScratch, [&] { return sync_files(scratch_copies); });
    for (PendingRewrite& member : group.members) {
      ++untouched;
      switch (replace_message_file(directory, member, interpreter)) {
        case MessageOutcome::kRewritten:
          ++outcome.replaced;
          break;
        case MessageOutcome::kChangedMeanwhile:
          outcome.changed_meanwhile.push_back(member.base_name);
          break;
        case MessageOutcome::kInUse:
          outcome.left_in_use.push_back(member.base_name);
          break;
        case MessageOutcome::kUnchanged:  // healed beside a version of itself: the note says so
        case MessageOutcome::kNoSeenBy:
          break;
      }
      if (!member.note.empty()) outcome.notes.push_back(std::move(member.note));
    }
  } catch (...) {
    // The members after the failing one are whole under their names. The
    // failing member's own copy is the report's to tell about.
    remove_copies_from(directory, group, untouched);
    throw;
  }
  group = RewriteGroup{};
  return outcome;
}

}  // namespace sbspacer
