// Giving a scratch copy its message's name (message_names.h): the one
// rename a rewrite makes, shared by the replacement of a message and by
// the restore of a copy left by a run that was stopped between the two.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files/files.h"
#include "platform/shell/command_line.h"
#include "rewrite/message_names.h"

namespace sbspacer {

// Has the command interpreter run "REN base.$$$ base.MSG", then checks that
// the entry answering to base.MSG is `scratch` itself, not merely some file
// of that name. Whatever keeps that from holding, the interpreter failing to
// start included, is thrown as "Rename failed, padded message kept as"
// the scratch copy's name: the caller sees to it that the message lives
// only there then, or reports where else it is. A check that cannot look
// (its stat fails) is that call's failure at kCheckRename ("Device I/O
// error" for EIO), not a failed rename.
void give_scratch_copy_its_name(Directory& directory, std::string_view base_name,
                                const OpenFile& scratch, CommandRunner& interpreter);

}  // namespace sbspacer
