#include "rewrite/scratch_rename.h"

#include <cerrno>
#include <new>

#include "platform/shell/command_line.h"
#include "rewrite/failure.h"

namespace sbspacer {

void give_scratch_copy_its_name(Directory& directory, std::string_view base_name,
                                const OpenFile& scratch, CommandRunner& interpreter) {
  const std::string message_name = message_name_of(base_name);
  try {
    run_command_line(interpreter, "REN " + scratch_name_of(base_name) + " " + message_name);
  } catch (OsError& error) {
    // Whatever stopped the interpreter's run, the report keeps its step and
    // errno and names the scratch copy, which holds the padded message.
    const Failure failure = failure_at(FailureSite::kRunCommand, std::move(error));
    throw Failure{FailureKind::kRenameFailed, failure.site, failure.error_number, scratch.name};
  } catch (const std::bad_alloc&) {
    throw Failure{FailureKind::kRenameFailed, FailureSite::kRunCommand, ENOMEM, scratch.name};
  }
  // The interpreter's word is not taken for it: the very copy written
  // must now answer to the message's name.
  bool renamed = false;
  try {
    renamed = at_step(FailureSite::kCheckRename,
                      [&] { return is_same_file(directory, message_name, scratch); });
  } catch (const Failure& failure) {
    // Twins: no name leads to the copy, which is kept under its own.
    if (failure.kind == FailureKind::kFileAlreadyExists) {
      throw Failure{FailureKind::kRenameFailed, failure.site, failure.error_number, scratch.name};
    }
    // The rename may well have been made; only the look-up failed (at
    // kCheckRename), and its errno says why: not the interpreter's doing.
    throw;
  }
  if (!renamed) throw_failure(FailureKind::kRenameFailed, FailureSite::kCheckRename, scratch.name);
}

}  // namespace sbspacer
