// Rewrites in groups: the scratch copies of several messages are made
// durable by one step before any of those messages is deleted, so that the
// wait for the disk is paid once per group rather than once per message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/command_line.h"
#include "rewrite/message_file.h"

namespace sbspacer {

// Bounds of a group: a few dozen messages or a few MB of text, whichever
// comes first. Each member holds two open files and its text.
inline constexpr std::size_t kMaxGroupMessages = 64;
inline constexpr std::size_t kMaxGroupBytes = 4 * 1024 * 1024;

struct RewriteGroup {
  std::vector<PendingRewrite> members;  // in listing order
  std::size_t bytes = 0;
};

void add_to_group(RewriteGroup& group, PendingRewrite rewrite);

bool group_is_full(const RewriteGroup& group);

// Whether a member is the message of this base name, letter case ignored.
bool group_holds(const RewriteGroup& group, std::string_view base_name);

struct GroupOutcome {
  std::size_t replaced = 0;
  std::vector<std::string> left_in_use;  // base names whose lease a writer broke
  std::vector<std::string> notes;        // the members' lines for the run log
  // Base names of messages another program replaced, removed or renamed
  // while they were padded: what it did stands.
  std::vector<std::string> changed_meanwhile;
};

// Makes every scratch copy of the group durable, then replaces the messages
// in listing order. The group is empty afterwards. A failure ends it at the
// step that failed: a failing sync before any message is deleted, and for
// the members after a failing one nothing is deleted. The scratch copies of
// the members whose message was not touched (all of them after a failing
// sync) are removed then.
GroupOutcome replace_group(Directory& directory, RewriteGroup& group, CommandRunner& interpreter);

// A group given up before its sync, on a failure met meanwhile: every
// member's scratch copy is removed, its message untouched, and the group
// is empty afterwards.
void abandon_group(Directory& directory, RewriteGroup& group);

}  // namespace sbspacer
