// Giving a scratch copy its message's name (message_names.h): the one
// rename a rewrite makes, shared by the replacement of a message and by
// the restore of a copy left by a run that was stopped between the two.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "failure/failure.h"
#include "interpreter/command_line.h"
#include "platform/files/files.h"
#include "rewrite/message_names.h"

namespace sbspacer {

// What the interpreter's "REN base.$$$ base.MSG" came to, checked by the
// run itself: the interpreter's word is not taken for it.
//   kMade: the entry answering to base.MSG is `scratch` itself;
//   kNameTaken: base.MSG leads to one other file, the copy not there;
//   kNotMade: the copy does not answer to base.MSG (the interpreter
//   refused, or could not start: `failure` keeps its step and errno);
//   kCannotTell: the check could not look (its stat failed; `failure` is
//   that call's at kCheckRename, "Device I/O error" for EIO) or twins
//   answer to the name: the caller looks before anything goes.
// `failure`, for the report when it is not kMade, names the scratch copy
// as "Rename failed, padded message kept as" unless the look failed.
struct RenOutcome {
  RenameResult result = RenameResult::kMade;
  Failure failure{FailureKind::kRenameFailed, FailureSite::kCheckRename, 0, {}};
};
// `copy`, when given, is what the run wrote to `scratch`: a name that
// holds exactly that is the copy where inode numbers change with the name.
RenOutcome ren_scratch_copy(Directory& directory, std::string_view base_name,
                            const OpenFile& scratch, CommandRunner& interpreter,
                            std::string_view copy = {});

}  // namespace sbspacer
