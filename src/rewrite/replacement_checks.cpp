#include "rewrite/replacement_checks.h"

#include <utility>

#include "platform/files/read_lease.h"
#include "rewrite/message_names.h"

namespace sbspacer {

// Whether the scratch copy is still, byte for byte, what this run wrote,
// whatever name it has now. Its bytes are compared: neither its size nor
// its times prove it (times tick by the second on FAT, a rewrite may keep
// the size), and a write lease would hold up every reader of the copy.
bool holds_copy_written(const PendingRewrite& pending) {
  return at_step(FailureSite::kCheckScratchCopy,
                 [&] { return holds_exactly(pending.scratch, pending.copy); });
}

bool scratch_name_holds_copy_written(Directory& directory, const PendingRewrite& pending) try {
  return is_same_file(directory, scratch_name_of(pending.base_name), pending.scratch) &&
         holds_exactly(pending.scratch, pending.copy);
} catch (OsError& error) {
  throw failure_at(FailureSite::kCheckScratchCopy, std::move(error));
}

// Whether a writer opened the message since its read: its open broke the lease.
bool written_since_read(const PendingRewrite& pending) {
  return pending.leased && lease_broken(pending.message);
}

// A look-up that fails, twins among them, tells nothing: the caller keeps
// what it would otherwise move.
std::optional<NameLeadsTo> look_at_name(Directory& directory, const std::string& dos_name,
                                        const OpenFile& file) {
  try {
    return what_name_leads_to(directory, dos_name, file);
  } catch (const OsError&) {
    return std::nullopt;
  }
}

bool leads_to(Directory& directory, const std::string& dos_name, const OpenFile& file) {
  return look_at_name(directory, dos_name, file) == NameLeadsTo::kThisFile;
}

}  // namespace sbspacer
