// Handling one stored message: read it whole, pad its SEEN-BY block, and
// replace the file when a line was padded.
//
// The replacement comes in two halves so that many messages can share one
// sync: prepare_message_file writes the padded text under the scratch name
// and touches nothing else; once that copy is durable,
// replace_message_file (message_replacement.h) gives the copy the
// message's name: by one exchange
// of the two where the built-in interpreter runs and the file system can
// (exchange_replacement.h), else by moving the message aside to a name of
// the run's own, checking it there and having the interpreter rename the
// copy; only then is the file read deleted. At every moment the message
// is whole in one of the states of rewrite_states.h.
//
// A message is read first without a lease: one with nothing to pad is
// left as it is whatever its state. A read lease, where one can be had,
// then keeps another program from writing a message to pad from its read
// again to its replacement: one open for writing elsewhere is not padded,
// and one whose lease a writer broke is left as it is. Both wait for a
// later run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files/files.h"

namespace sbspacer {

// The largest message the program takes, 16 MiB: far above any stored
// message a tosser writes. A larger file is no message and is refused whole.
inline constexpr std::size_t kMaxMessageLength = 16 * 1024 * 1024;

// A padded text is at most twice its message: one space per line.
inline constexpr std::size_t kMaxPaddedLength = 2 * kMaxMessageLength;

// kInUse: another program has the message open for writing, or opened it
// so before its replacement; it is left whole for a later run.
// kChangedMeanwhile: another program replaced the file under the message's
// name, or removed or renamed it, since the listing named it or while it
// was padded; what that program did stands.
enum class MessageOutcome { kNoSeenBy, kUnchanged, kRewritten, kInUse, kChangedMeanwhile };

// A message whose padded text stands written under its scratch name.
struct PendingRewrite {
  std::string base_name;
  OpenFile message;     // kept open until replaced: a late change shows through it
  bool leased = false;  // a read lease is held on `message`
  std::string text;     // the message's bytes as read
  FileAttributes attributes;
  OpenFile scratch;  // written, not yet durable
  std::string copy;  // what this run wrote to `scratch`: all it may hold when renamed in
  std::string note;  // for the run log: where the copy went when the name was taken
};

struct PreparedMessage {
  MessageOutcome outcome = MessageOutcome::kNoSeenBy;  // kRewritten: once `rewrite` is carried out
  std::optional<PendingRewrite> rewrite;               // set for kRewritten only
};

// Reads base_name + ".MSG" and pads it. A file that needs no padding is
// never written or touched. Otherwise the scratch copy base_name + ".$$$"
// is written, replacing a file of that name only when that file's bytes are
// the beginning of this padded text (an earlier run's copy of this same
// rewrite): any other file there may be the last copy of some message, and
// the run ends with "File already exists" before the message is touched.
// A message to pad (or without a block) that another program has open for
// writing is left: kInUse. Its text is read again under the lease, and
// what is padded or logged is that newest text. A message no longer there
// (deleted or renumbered since the listing) is kChangedMeanwhile.
// Its text is read into `buffer`, the caller's from one message to the next.
PreparedMessage prepare_message_file(Directory& directory, std::string_view base_name,
                                     ReadBuffer& buffer);

// The late change: the message changed since its read, and went back
// under its name as the other program left it, its new text now in
// `pending.text`, the copy of the earlier text gone. That text is replaced
// in turn, the same way: the new one, padded, is written and on disk in
// full before the message moves again. The message is whole under its
// name at every moment of this, the newest text there and never the
// earlier one. False when the new text has no line left to pad (padded
// meanwhile by another tool, or no block left): nothing is left to replace.
bool write_copy_of_changed_text(Directory& directory, PendingRewrite& pending);

}  // namespace sbspacer
