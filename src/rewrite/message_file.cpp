#include "rewrite/message_file.h"

#include <cerrno>
#include <new>
#include <string>

#include "platform/command_line.h"
#include "platform/dos_names.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/stop_requests.h"
#include "rewrite/pad_seen_by_block.h"

namespace sbspacer {
namespace {

// The base name goes into a command line: only bytes that DOS allows in a
// name may, so no byte of it can mean anything to the interpreter.
void check_base_name(std::string_view base_name) {
  bool valid = !base_name.empty() && base_name.size() <= 8;
  for (char c : base_name) valid = valid && is_dos_name_byte(static_cast<unsigned char>(c));
  if (!valid) {
    throw_failure(FailureKind::kBadFileName, FailureSite::kCheckBaseName, std::string(base_name));
  }
}

}  // namespace

MessageOutcome handle_message_file(std::string_view base_name, Screen& screen) {
  check_base_name(base_name);
  const std::string message_name = std::string(base_name) + ".MSG";
  const std::string scratch_name = std::string(base_name) + ".$$$";

  OpenFile message = open_existing_for_reading(message_name, FailureSite::kOpenMessage);
  const FileAttributes attributes = message.attributes;
  if (attributes.length > kMaxMessageLength) {
    throw_failure(FailureKind::kIllegalFunctionCall, FailureSite::kReadMessage, message.name);
  }
  std::string text = read_whole(message, attributes.length, FailureSite::kReadMessage);

  PaddedBlock padded = pad_seen_by_block(text);
  if (!padded.found) return MessageOutcome::kNoSeenBy;
  if (padded.lines_padded == 0) return MessageOutcome::kUnchanged;

  OpenFile scratch = create_replacing(scratch_name, FailureSite::kCreateScratch);
  write_all(scratch, padded.text, FailureSite::kWriteScratch);
  // The replacement keeps the message's mode and, where allowed, its owner.
  copy_attributes(scratch, attributes, FailureSite::kWriteScratch);
  // On disk in full before the message goes: a crash from here on leaves
  // the padded message whole under one of the two names.
  sync_file(scratch, FailureSite::kSyncScratch);
  const std::string on_disk_message = message.name;
  const std::string on_disk_scratch = scratch.name;
  close_file(message, FailureSite::kReadMessage);
  close_file(scratch, FailureSite::kCloseScratch);

  // A stop request waits from here until the message is back under its name.
  StopHold hold;
  delete_file(on_disk_message, FailureSite::kDeleteMessage);
  // From here until the message is back, the padded text lives only under
  // the scratch name: whatever stops the rename or its check, the report
  // must say so.
  try {
    run_command_line("REN " + scratch_name + " " + message_name, screen);
    // The interpreter's word is not taken for it: the message must be back.
    if (!regular_file_exists(message_name)) {
      throw_failure(FailureKind::kRenameFailed, FailureSite::kCheckRename, on_disk_scratch);
    }
  } catch (const Failure& failure) {
    throw Failure{FailureKind::kRenameFailed, failure.site, failure.error_number, on_disk_scratch};
  } catch (const std::bad_alloc&) {
    throw Failure{FailureKind::kRenameFailed, FailureSite::kRunCommand, ENOMEM, on_disk_scratch};
  }
  return MessageOutcome::kRewritten;
}

}  // namespace sbspacer
