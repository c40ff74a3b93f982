#include "rewrite/rewrite_group.h"

#include <algorithm>
#include <utility>

#include "platform/dos_names.h"
#include "platform/files.h"
#include "platform/own_files.h"
#include "rewrite/scratch_rename.h"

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

GroupOutcome replace_group(RewriteGroup& group, CommandRunner& interpreter) {
  std::vector<const OpenFile*> scratch_copies;
  scratch_copies.reserve(group.members.size());
  for (const PendingRewrite& member : group.members) scratch_copies.push_back(&member.scratch);
  GroupOutcome outcome;
  // Members from here on have nothing moved or deleted yet.
  std::size_t untouched = 0;
  try {
    // Every copy on disk in full before the first message goes: a crash from
    // here on leaves each message whole under one of its names.
    if (!scratch_copies.empty()) sync_files(scratch_copies, FailureSite::kSyncScratch);
    for (PendingRewrite& member : group.members) {
      ++untouched;
      switch (replace_message_file(member, interpreter)) {
        case MessageOutcome::kRewritten:
          ++outcome.replaced;
          break;
        case MessageOutcome::kChangedMeanwhile:
          outcome.changed_meanwhile.push_back(member.base_name);
          break;
        default:  // kInUse: the only other outcome of a replacement
          outcome.left_in_use.push_back(member.base_name);
          break;
      }
    }
  } catch (...) {
    // The members after the failing one are whole under their names: their
    // copies go, so that none is left beside a whole message. The failing
    // member's own copy is the report's to tell about.
    for (std::size_t i = untouched; i < group.members.size(); ++i) {
      remove_own_file(scratch_name_of(group.members[i].base_name), group.members[i].scratch);
    }
    group = RewriteGroup{};
    throw;
  }
  group = RewriteGroup{};
  return outcome;
}

}  // namespace sbspacer
