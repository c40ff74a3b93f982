// Handling one stored message: read it whole, pad its SEEN-BY block, and
// replace the file when a line was padded.
#pragma once

#include <string_view>

#include "platform/screen.h"

namespace sbspacer {

// The largest message the program takes, 16 MiB: far above any stored
// message a tosser writes. A larger file is no message and is refused whole.
inline constexpr std::size_t kMaxMessageLength = 16 * 1024 * 1024;

enum class MessageOutcome { kNoSeenBy, kUnchanged, kRewritten };

// Handles base_name + ".MSG" in the current directory. A file that needs no
// padding is never written or touched. A padded file is replaced by way of
// base_name + ".$$$": written in full and synced, the message deleted, then
// renamed by the command interpreter, after which the message must answer
// to its name again. A stop request from the delete until then is held
// back, for the caller's next safe point. Every failure is thrown as a Failure.
MessageOutcome handle_message_file(std::string_view base_name, Screen& screen);

}  // namespace sbspacer
