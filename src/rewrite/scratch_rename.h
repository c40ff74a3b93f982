// The names of a message's files, and giving a scratch copy its message's
// name: the one rename a rewrite makes, shared by the replacement of a
// message and by the restore of a copy left by a run that was stopped
// between the two.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "interpreter/command_line.h"
#include "platform/files/files.h"

namespace sbspacer {

// Whether a base name may name a message: 1 to 8 bytes, each one DOS
// allows in a name. It goes into a command line, so no byte of it may mean
// anything to the interpreter.
bool is_message_base_name(std::string_view base_name);

std::string message_name_of(std::string_view base_name);  // base_name + ".MSG"
std::string scratch_name_of(std::string_view base_name);  // base_name + ".$$$"

// Where a message waits between the check that it is the file read and its
// delete: base_name + ".$M$". Neither a *.MSG the listing takes nor a
// *.$$$ that a restore takes for a padded copy; a run that died with a
// message there puts it back at its start (moved_aside.h).
std::string aside_name_of(std::string_view base_name);

// The base name of a directory entry named base + `extension` (".$$$",
// ".$M$"), when it is one a message may have; none otherwise.
std::optional<std::string> base_name_of_entry(std::string_view entry, std::string_view extension);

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
