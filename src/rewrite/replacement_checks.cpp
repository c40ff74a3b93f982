#include "rewrite/replacement_checks.h"

#include <utility>

#include "platform/files/read_lease.h"
#include "rewrite/scratch_rename.h"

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

// The copy of an earlier text stands in no later rewrite's way: it goes,
// when its name still leads to it and it holds what this run wrote; a copy
// another program wrote into is that program's, and stays.
void remove_scratch_copy(Directory& directory, const PendingRewrite& pending) {
  if (!holds_copy_written(pending)) return;
  try {
    delete_if_same_file(directory, scratch_name_of(pending.base_name), pending.scratch);
  } catch (OsError& error) {
    throw failure_at(kRemoveStaleCopy, std::move(error));
  }
}

// Whether a writer opened the message since its read: its open broke the lease.
bool written_since_read(const PendingRewrite& pending) {
  return pending.leased && lease_broken(pending.message);
}

// The message goes back under its name, never over another file: when one
// took the name meanwhile, the report names where the message is.
void put_message_back(Directory& directory, const AsideEntry& aside) try {
  put_back_or_throw(directory, aside);
} catch (OsError& error) {
  throw failure_at(FailureSite::kPutMessageBack, std::move(error));
}

// What was moved aside goes once the copy written is under the name: the
// file read, told by its identity or, where inode numbers change with the
// name, by holding the text as read, all of which the padded copy holds.
void delete_aside(Directory& directory, const AsideEntry& aside,
                  const PendingRewrite& pending) try {
  delete_moved_aside(directory, aside, pending.message, pending.text);
} catch (OsError& error) {
  throw failure_at(FailureSite::kDeleteMessage, std::move(error));
}

// Whether the name leads to this file; twins under it, or a look-up that
// fails, lead to none.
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
