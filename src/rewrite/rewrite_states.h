// The states a message is in while a run rewrites it and after a crash,
// the moves between them, and what the rewrite does after each outcome.
// The rewrite (message_file.cpp) takes these moves and nothing else; a
// checker can walk the table: every outcome of every move leads to a state
// in which the message is whole under one of its names.
//
// A message NAME has at most three names of the run's: NAME.MSG (its own),
// NAME.$$$ (the scratch name) and NAME.$M$ (the aside name).
//
//   state            NAME.MSG         NAME.$$$          NAME.$M$
//   kUnderItsName    the file read    -                 -
//   kCopyBeside      the file read    padded copy       -
//   kSwapped         padded copy      the file read     -
//   kMovedAside      -                padded copy       the file read
//   kRenamed         padded copy      -                 the file read
//   kPadded          padded copy      -                 -
//
// Which promise each move keeps:
//   the copy is written and synced beside the message (kCopyBeside) before
//   either moves, so a crash in any later state finds both texts whole;
//   the exchange (kSwapped) takes NAME.MSG from the message to its padded
//   copy in one call: the name never falls free, and another program that
//   looks finds one of the two whole;
//   what is deleted (kPadded) is only the very file read, unchanged, and
//   only once the padded copy holds the name; anything else found there is
//   another program's doing, and goes back under the name by the same
//   exchange (kCopyBeside again, the copy then removed).
//
// Where the file system cannot give a sure answer:
//   no exchange (FUSE, NFS, SMB) or an outside interpreter (COMSPEC): the
//   message is moved aside for the shortest time the interpreter's REN
//   takes (kMovedAside, then kRenamed); NAME.MSG is free meanwhile, and a
//   program that renumbers the area beside the run (crashmaint PACK) may
//   take it;
//   no hard links and no RENAME_NOREPLACE (FAT through fusefat): a name is
//   held by a placeholder created with O_EXCL and marked as the run's own
//   by its bytes (kPlaceholderBytes, files.h) before the rename over it; a
//   placeholder that holds anything else was written by another program
//   and is never renamed over: the move is kNameTaken and its bytes stay;
//   inode numbers that change with the name (FUSE without use_ino): the
//   file moved or swapped out is told by its bytes as read, never by its
//   inode number alone: what is deleted holds nothing the padded copy lacks;
//   a rename the watch cannot confirm (kCannotTell) is never counted as
//   made: the run looks at both names before it deletes anything.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files/files.h"

namespace sbspacer {

enum class MessageState {
  kUnderItsName,
  kCopyBeside,
  kSwapped,
  kMovedAside,
  kRenamed,
  kPadded,
  // Leftovers found by a run that did not make them (a crash, a kill):
  // filled in by the healing of leftovers, below.
  kLeftoverSwappedOut,   // kSwapped after a crash: the file read under NAME.$$$
  kLeftoverCopy,         // kCopyBeside or kMovedAside after a crash: NAME.$$$
  kLeftoverAside,        // kMovedAside or kRenamed after a crash: NAME.$M$
  kLeftoverPlaceholder,  // a placeholder of the run's own under NAME.MSG
};

enum class RewriteMove {
  kWriteCopy,        // kUnderItsName: the padded copy written and synced under NAME.$$$
  kExchange,         // kCopyBeside: NAME.$$$ and NAME.MSG swapped in one call
  kCheckSwappedOut,  // kSwapped: the file under NAME.$$$ is the very file read, unchanged
  kSwapBack,         // kSwapped: the same exchange again, the other program's file named
  kDeleteRead,       // kSwapped or kRenamed: the file read deleted
  kRemoveCopy,       // kCopyBeside: the run's own padded copy removed
  kMoveAside,        // kCopyBeside: NAME.MSG renamed to NAME.$M$, never over a file
  kRename,           // kMovedAside: the interpreter's REN NAME.$$$ NAME.MSG
  kPutBack,          // kMovedAside: NAME.$M$ renamed to NAME.MSG, never over a file
};

// What a move came to, as the platform says it (files.h's RenameResult,
// and for the checks kMade = the check holds, kNotMade = it does not).
struct MoveOutcomes {
  MessageState from;
  RewriteMove move;
  MessageState made;         // kMade
  MessageState name_taken;   // kNameTaken: another program's file under the target
  MessageState not_made;     // kNotMade: nothing moved (no such step, or a name gone)
  MessageState cannot_tell;  // kCannotTell: both names looked at again before anything goes
};

// The table. A state after kCannotTell is where the run finds itself once
// it has looked; the rewrite then ends the message's turn as that state's
// row for kPutBack or kSwapBack says, or with the failure report naming
// the file that holds the message.
inline constexpr std::array<MoveOutcomes, 11> kRewriteMoves{{
    {MessageState::kUnderItsName, RewriteMove::kWriteCopy, MessageState::kCopyBeside,
     MessageState::kUnderItsName, MessageState::kUnderItsName, MessageState::kUnderItsName},
    {MessageState::kCopyBeside, RewriteMove::kExchange, MessageState::kSwapped,
     MessageState::kCopyBeside, MessageState::kCopyBeside, MessageState::kCopyBeside},
    {MessageState::kSwapped, RewriteMove::kCheckSwappedOut, MessageState::kSwapped,
     MessageState::kSwapped, MessageState::kSwapped, MessageState::kSwapped},
    {MessageState::kSwapped, RewriteMove::kSwapBack, MessageState::kCopyBeside,
     MessageState::kSwapped, MessageState::kSwapped, MessageState::kSwapped},
    {MessageState::kSwapped, RewriteMove::kDeleteRead, MessageState::kPadded,
     MessageState::kSwapped, MessageState::kSwapped, MessageState::kSwapped},
    {MessageState::kCopyBeside, RewriteMove::kRemoveCopy, MessageState::kUnderItsName,
     MessageState::kCopyBeside, MessageState::kCopyBeside, MessageState::kCopyBeside},
    {MessageState::kCopyBeside, RewriteMove::kMoveAside, MessageState::kMovedAside,
     MessageState::kCopyBeside, MessageState::kCopyBeside, MessageState::kCopyBeside},
    {MessageState::kMovedAside, RewriteMove::kRename, MessageState::kRenamed,
     MessageState::kMovedAside, MessageState::kMovedAside, MessageState::kMovedAside},
    {MessageState::kMovedAside, RewriteMove::kPutBack, MessageState::kCopyBeside,
     MessageState::kMovedAside, MessageState::kMovedAside, MessageState::kMovedAside},
    {MessageState::kRenamed, RewriteMove::kDeleteRead, MessageState::kPadded,
     MessageState::kRenamed, MessageState::kRenamed, MessageState::kRenamed},
    {MessageState::kRenamed, RewriteMove::kSwapBack, MessageState::kMovedAside,
     MessageState::kRenamed, MessageState::kRenamed, MessageState::kRenamed},
}};

// The state a move leads to from `from` with this outcome. A move the
// table has no row for is a fault of the rewrite's: kUnderItsName then,
// which no checker accepts after a move.
constexpr MessageState state_after(MessageState from, RewriteMove move, RenameResult result) {
  for (const MoveOutcomes& row : kRewriteMoves) {
    if (row.from != from || row.move != move) continue;
    switch (result) {
      case RenameResult::kMade:
        return row.made;
      case RenameResult::kNameTaken:
        return row.name_taken;
      case RenameResult::kNotMade:
        return row.not_made;
      case RenameResult::kCannotTell:
        return row.cannot_tell;
    }
  }
  return MessageState::kUnderItsName;
}

// Where the message's newest whole text is in each state: the name that
// the failure report gives when the rewrite ends there, and the file that
// a run must never delete.
constexpr std::string_view holder_extension(MessageState state) {
  switch (state) {
    case MessageState::kMovedAside:
    case MessageState::kLeftoverAside:
      return ".$M$";
    case MessageState::kLeftoverSwappedOut:
    case MessageState::kLeftoverCopy:
      return ".$$$";
    default:
      return ".MSG";
  }
}

// ---- Leftover states: the healing of leftovers fills this section. ----
//
// kLeftoverSwappedOut: NAME.$$$ holds a text whose padding is, byte for
//   byte, what NAME.MSG holds: the file read of a swap, its padded copy
//   under the name. It is removed (rewrite/swapped_out.h says when).
// kLeftoverPlaceholder: a file holding exactly kPlaceholderBytes under a
//   message's name, the run's own, made to hold the name on a file system
//   without hard links; it never held a message and is removed. One that
//   holds anything else was written by another program: a message.
//
// (the rest of the leftover states and their moves: see leftover_healing.h)

}  // namespace sbspacer
