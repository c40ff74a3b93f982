#include "rewrite/scratch_rename.h"

#include <cerrno>
#include <new>
#include <utility>

#include "failure/failure.h"
#include "interpreter/command_line.h"

namespace sbspacer {

RenOutcome ren_scratch_copy(Directory& directory, std::string_view base_name,
                            const OpenFile& scratch, CommandRunner& interpreter,
                            std::string_view copy) {
  const std::string message_name = message_name_of(base_name);
  const auto not_made = [&](RenameResult result, FailureSite site, int error) {
    return RenOutcome{result, Failure{FailureKind::kRenameFailed, site, error, scratch.name}};
  };
  try {
    run_command_line(interpreter, "REN " + scratch_name_of(base_name) + " " + message_name);
  } catch (OsError& error) {
    // Whatever stopped the interpreter's run, the report keeps its step and
    // errno and names the scratch copy, which holds the padded message.
    const Failure failure = failure_at(FailureSite::kRunCommand, std::move(error));
    return not_made(RenameResult::kNotMade, failure.site, failure.error_number);
  } catch (const Failure& failure) {
    // The built-in interpreter's own: its run, its rename, at its step.
    return not_made(RenameResult::kNotMade, failure.site, failure.error_number);
  } catch (const std::bad_alloc&) {
    return not_made(RenameResult::kNotMade, FailureSite::kRunCommand, ENOMEM);
  }
  // The interpreter's word is not taken for it: the very copy written
  // must now answer to the message's name.
  std::string copy_entry;
  bool taken = false;
  try {
    NameLook now = look_for_file_holding(directory, message_name, scratch, copy);
    if (now.leads_to == NameLeadsTo::kThisFile) copy_entry = std::move(now.entry);
    taken = now.leads_to != NameLeadsTo::kNothing;
  } catch (OsError& error) {
    const Failure failure = failure_at(FailureSite::kCheckRename, std::move(error));
    // Twins: no name leads to the copy, which is kept under its own.
    if (failure.kind == FailureKind::kFileAlreadyExists) {
      return not_made(RenameResult::kCannotTell, failure.site, failure.error_number);
    }
    // The rename may well have been made; only the look-up failed (at
    // kCheckRename), and its errno says why: not the interpreter's doing.
    return {RenameResult::kCannotTell, failure};
  }
  if (copy_entry.empty()) {
    return not_made(taken ? RenameResult::kNameTaken : RenameResult::kNotMade,
                    FailureSite::kCheckRename, 0);
  }
  // An outside interpreter may name the copy as DOS shows names, in
  // capitals (DOSBox's REN makes 2.MSG).
  give_lower_case_spelling(directory, copy_entry);
  return {};
}

}  // namespace sbspacer
