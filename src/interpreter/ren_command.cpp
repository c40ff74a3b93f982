#include "interpreter/ren_command.h"

#include <cerrno>
#include <optional>
#include <string>

#include "failure/failure.h"
#include "platform/files/files.h"
#include "platform/names/dos_name_rules.h"
#include "platform/names/dos_names.h"
#include "platform/os_error.h"

namespace sbspacer {
namespace {

constexpr std::string_view kRenameRefused = "Duplicate file name or file not found";

// The name to give the entry, or none when the new name is taken. An
// entry that answers to the new name is only acceptable when it is the
// entry being renamed: then only the letter case changes, as typed. Twins
// of the new name make the look-up fail, which refuses the rename.
std::optional<std::string> target_name(Directory& directory, std::string_view new_name,
                                       const ResolvedName& old_entry) {
  ResolvedName existing = resolve_dos_name(directory, new_name);
  if (existing.type == EntryType::kNone) return existing.name;  // the lower-case spelling
  if (existing.name != old_entry.name) return std::nullopt;
  return std::string(new_name);
}

// The entry to rename and the name to give it; none when the rename is
// refused: a name that is no 8.3 name (no wildcard, path or drive gets
// further), no such entry, the new name taken.
struct RenameNames {
  std::string from;
  std::string to;
};

std::optional<RenameNames> rename_names(Directory& directory, std::string_view old_name,
                                        std::string_view new_name) {
  if (!is_dos_8_3_name(old_name) || !is_dos_8_3_name(new_name)) return std::nullopt;
  ResolvedName old_entry = resolve_dos_name(directory, old_name);
  if (old_entry.type != EntryType::kRegular && old_entry.type != EntryType::kDirectory) {
    return std::nullopt;
  }
  std::optional<std::string> target = target_name(directory, new_name, old_entry);
  if (!target) return std::nullopt;
  return RenameNames{old_entry.name, *target};
}

}  // namespace

int run_ren_command(Directory& directory, std::span<const std::string_view> arguments,
                    ShellOutput& output) {
  if (arguments.size() < 2) {
    emit_line(output, "Required parameter missing");
    return 1;
  }
  if (arguments.size() > 2) {
    emit_line(output, "Too many parameters");
    return 1;
  }
  std::optional<RenameNames> names;
  try {
    names = rename_names(directory, arguments[0], arguments[1]);
  } catch (const OsError&) {
    // A name that cannot be looked up cannot be renamed.
  }
  if (names) {
    const RenameResult result = rename_without_replacing(directory, names->from, names->to);
    if (result == RenameResult::kMade) return 0;
    // Gone or taken since the look-up is a refusal like any other; any
    // other error is the system's, thrown with its errno, as DIR's are, for
    // the report on the rename to carry it.
    if (const int error = errno; result != RenameResult::kNameTaken && error != ENOENT) {
      throw failure_at(FailureSite::kCheckRename,
                       OsError{error, OperationKind::kDelete, names->from});
    }
  }
  emit_line(output, kRenameRefused);
  return 1;
}

}  // namespace sbspacer
