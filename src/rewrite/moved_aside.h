// Finishing a replacement that a run left with its message moved aside
// (base.$M$, see aside_name_of): killed between the move and the delete,
// a run leaves the message there, where neither the tosser nor the
// listing sees it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sbspacer {

// The entries of the current directory that may be such messages: every
// base.$M$ entry, in name order.
std::vector<std::string> aside_entries();

// A scratch copy base.$$$ of the same message (up to the padding of its
// SEEN-BY block) is removed first: the entry holds all it holds. Then
// gives `entry` its message's name back when no entry answers to base.MSG,
// and returns the base name. When the message under that name is the same
// message as the entry, up to the padding of its SEEN-BY block (the
// rewrite got past its rename), the entry is removed. Any other file under
// the name is another message, and the run stops with "File already
// exists" naming the entry, which is kept. A name that is no message's is
// left alone.
std::optional<std::string> restore_moved_aside(std::string_view entry);

}  // namespace sbspacer
