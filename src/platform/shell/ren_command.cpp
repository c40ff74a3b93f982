#include "platform/shell/ren_command.h"

#include <optional>
#include <string>

#include "platform/dos_name_rules.h"
#include "platform/dos_names.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace sbspacer {
namespace {

constexpr std::string_view kRenameRefused = "Duplicate file name or file not found";

// The name to give the entry, or none when the new name is taken. An
// entry that answers to the new name is only acceptable when it is the
// entry being renamed: then only the letter case changes, as typed. Twins
// of the new name make the look-up fail, which refuses the rename.
std::optional<std::string> target_name(std::string_view new_name, const ResolvedName& old_entry) {
  ResolvedName existing = resolve_dos_name(new_name);
  if (existing.type == EntryType::kNone) return existing.name;  // the lower-case spelling
  if (existing.name != old_entry.name) return std::nullopt;
  return std::string(new_name);
}

bool rename_entry(std::string_view old_name, std::string_view new_name) {
  // No wildcard, path or drive gets this far: none of them is a valid 8.3 name.
  if (!is_dos_8_3_name(old_name) || !is_dos_8_3_name(new_name)) return false;
  ResolvedName old_entry = resolve_dos_name(old_name);
  if (old_entry.type != EntryType::kRegular && old_entry.type != EntryType::kDirectory) {
    return false;
  }
  std::optional<std::string> target = target_name(new_name, old_entry);
  return target && rename_without_replacing(old_entry.name, *target);
}

}  // namespace

int run_ren_command(std::span<const std::string_view> arguments, ShellOutput& output) {
  if (arguments.size() < 2) {
    emit_line(output, "Required parameter missing");
    return 1;
  }
  if (arguments.size() > 2) {
    emit_line(output, "Too many parameters");
    return 1;
  }
  bool renamed = false;
  try {
    renamed = rename_entry(arguments[0], arguments[1]);
  } catch (const Failure&) {
    renamed = false;  // a name that cannot be looked up cannot be renamed
  }
  if (renamed) return 0;
  emit_line(output, kRenameRefused);
  return 1;
}

}  // namespace sbspacer
