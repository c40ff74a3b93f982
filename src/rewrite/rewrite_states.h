// The states a message is in while a run rewrites it and after a crash,
// the moves between them, and what the rewrite does after each outcome.
// The rewrite takes these moves and nothing else (message_replacement.cpp
// makes every move that ends a try, following state_after); a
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
  kSwapBack,         // kSwapped: the same exchange again, the other program's file named;
                     // kRenamed: the REN taken back, the copy under NAME.$$$ again
  kDeleteRead,       // kSwapped or kRenamed: the file read deleted (kMovedAside: see below)
  kRemoveCopy,       // kCopyBeside: the run's own padded copy removed (kMovedAside: see below)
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
inline constexpr std::array<MoveOutcomes, 13> kRewriteMoves{{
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
    {MessageState::kRenamed, RewriteMove::kSwapBack, MessageState::kCopyBeside,
     MessageState::kRenamed, MessageState::kRenamed, MessageState::kRenamed},
    // A REN that failed while nobody wrote the message: the copy under
    // NAME.$$$ stands for it, as the report says, and the next run names it.
    {MessageState::kMovedAside, RewriteMove::kDeleteRead, MessageState::kLeftoverCopy,
     MessageState::kMovedAside, MessageState::kMovedAside, MessageState::kMovedAside},
    // A REN that failed with the name taken meanwhile: the message stays
    // aside, named by the report, and the copy goes.
    {MessageState::kMovedAside, RewriteMove::kRemoveCopy, MessageState::kLeftoverAside,
     MessageState::kMovedAside, MessageState::kMovedAside, MessageState::kMovedAside},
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

// The table's own promise, checked as it is built: a move that is not
// made (the name taken, nothing moved, or no sure answer before the run
// has looked) leaves the message in the state it was in, and one that is
// made leaves it in another. So every state the run can be in after any
// outcome is a row's `from` or kPadded, and in each the message is whole
// under one of its names, as the table above shows.
constexpr bool moves_keep_their_promise() {
  for (const MoveOutcomes& row : kRewriteMoves) {
    if (row.name_taken != row.from || row.not_made != row.from || row.cannot_tell != row.from) {
      return false;
    }
    if (row.made == row.from && row.move != RewriteMove::kCheckSwappedOut) return false;
  }
  return true;
}
static_assert(moves_keep_their_promise());

// ---- Leftover states: the healing of leftovers fills this section. ----
//
// What a run finds of a rewrite it did not make (a crash, a kill, another
// run's REN that did nothing), and what it does with each, before the
// listing (rewrite/leftover_restore.h) or when its own REN finds the name
// taken (rewrite/leftover_healing.h). The one promise of every row: a
// leftover is removed only where what it holds is kept under a *.MSG name
// (message_identity.h: the same text once padded, the header's bytes
// after the first 164 aside), or where the table's own order proves it;
// anything else is kept as a message, for a person to delete a duplicate
// the log names. A pair (NAME.$M$ with NAME.$$$) is taken apart file by
// file, the file aside first: the copy goes only once the text it holds
// has a *.MSG name.
//
//   leftover              NAME.$$$    NAME.$M$      NAME.MSG
//   kLeftoverAside        -/copy      the file read  -/anything
//   kLeftoverCopy         padded copy -             -/anything
//   kLeftoverSwappedOut   the file    -             its padded copy, or
//                         read                      anything after it
//   kLeftoverPlaceholder  any one of the three names holds exactly
//                         kPlaceholderBytes: held for a rename, by a
//                         run killed there; it never held a message
//
// What the look finds beside the leftover, in the order it looks: the
// first finding that holds decides.
enum class LeftoverFinding {
  kPlaceholder,     // the file holds exactly kPlaceholderBytes
  kKeptUnderName,   // NAME.MSG holds the leftover's text
  kRenamedSince,    // a file aside with no NAME.$$$ beside it: the REN was made
  kKeptElsewhere,   // another *.MSG holds its text (the area renumbered since)
  kNameFree,        // nothing under NAME.MSG
  kOtherUnderName,  // another text under NAME.MSG, however alike (one header, one MSGID)
};

enum class LeftoverAct {
  kRemove,          // the very file read, and only it; its line in the log
  kGiveItsName,     // never over another file: taken meanwhile, a free number
  kGiveFreeNumber,  // one above every number of the area; taken meanwhile, the next
  kLeaveAlone,      // nothing shows it to be the run's: another program's file
};

struct LeftoverRow {
  MessageState leftover;
  LeftoverFinding finding;
  LeftoverAct act;
};

// The promise each act keeps:
//   kRemove after kPlaceholder: the bytes no message is prove the run made it;
//   kRemove after kKeptUnderName or kKeptElsewhere: its text is there, a
//   deletion or renumbering since, or a flag set, standing;
//   kRemove after kRenamedSince: a rewrite moves its message aside only once
//   the padded copy is durable, and the copy leaves NAME.$$$ only by the
//   REN to NAME.MSG (the pair taken apart here gives NAME.$M$ a name
//   first): the padded text took the name, and what became of it since is
//   another program's doing;
//   kGiveItsName, kGiveFreeNumber: the leftover may be the last copy of a
//   message; kept, the log says why ("being another message", or the MSGID
//   two texts share, for the sysop to delete the older);
//   kLeaveAlone: a file swapped out whose padded text is nowhere is not
//   told from another program's NAME.$$$: it stays, as such a file does.
inline constexpr std::array<LeftoverRow, 16> kLeftoverRows{{
    {MessageState::kLeftoverAside, LeftoverFinding::kPlaceholder, LeftoverAct::kRemove},
    {MessageState::kLeftoverAside, LeftoverFinding::kKeptUnderName, LeftoverAct::kRemove},
    {MessageState::kLeftoverAside, LeftoverFinding::kRenamedSince, LeftoverAct::kRemove},
    {MessageState::kLeftoverAside, LeftoverFinding::kKeptElsewhere, LeftoverAct::kRemove},
    {MessageState::kLeftoverAside, LeftoverFinding::kNameFree, LeftoverAct::kGiveItsName},
    {MessageState::kLeftoverAside, LeftoverFinding::kOtherUnderName, LeftoverAct::kGiveFreeNumber},
    {MessageState::kLeftoverCopy, LeftoverFinding::kPlaceholder, LeftoverAct::kRemove},
    {MessageState::kLeftoverCopy, LeftoverFinding::kKeptUnderName, LeftoverAct::kRemove},
    {MessageState::kLeftoverCopy, LeftoverFinding::kKeptElsewhere, LeftoverAct::kRemove},
    {MessageState::kLeftoverCopy, LeftoverFinding::kNameFree, LeftoverAct::kGiveItsName},
    {MessageState::kLeftoverCopy, LeftoverFinding::kOtherUnderName, LeftoverAct::kGiveFreeNumber},
    {MessageState::kLeftoverSwappedOut, LeftoverFinding::kKeptUnderName, LeftoverAct::kRemove},
    {MessageState::kLeftoverSwappedOut, LeftoverFinding::kKeptElsewhere, LeftoverAct::kRemove},
    {MessageState::kLeftoverSwappedOut, LeftoverFinding::kNameFree, LeftoverAct::kLeaveAlone},
    {MessageState::kLeftoverSwappedOut, LeftoverFinding::kOtherUnderName, LeftoverAct::kLeaveAlone},
    {MessageState::kLeftoverPlaceholder, LeftoverFinding::kPlaceholder, LeftoverAct::kRemove},
}};

// What the healing does with this leftover after this finding. A finding
// the table has no row for keeps the file: kLeaveAlone.
constexpr LeftoverAct leftover_act(MessageState leftover, LeftoverFinding finding) {
  for (const LeftoverRow& row : kLeftoverRows) {
    if (row.leftover == leftover && row.finding == finding) return row.act;
  }
  return LeftoverAct::kLeaveAlone;
}

// Nothing but a placeholder, or a text kept under a *.MSG name, is removed.
constexpr bool removes_only_what_is_kept() {
  for (const LeftoverRow& row : kLeftoverRows) {
    if (row.act != LeftoverAct::kRemove) continue;
    if (row.finding == LeftoverFinding::kNameFree ||
        row.finding == LeftoverFinding::kOtherUnderName) {
      return false;
    }
    if (row.finding == LeftoverFinding::kRenamedSince &&
        row.leftover != MessageState::kLeftoverAside) {
      return false;
    }
  }
  return true;
}
static_assert(removes_only_what_is_kept());

}  // namespace sbspacer
