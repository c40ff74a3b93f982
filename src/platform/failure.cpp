/*
 * Turns a failed step into a Failure, and a Failure into report text. throw_errno_failure lets
 * failure_kind_for_errno pick the cause from the errno and the kind of operation, while
 * throw_failure takes the cause as given; neither returns to its caller. The kind then selects the
 * message, and the site and errno form the code location. No state is kept here.
 */
#include "platform/failure.h"

#include <cerrno>
#include <cstdio>
#include <utility>

namespace sbspacer {

std::string failure_message_text(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::kFileNotFound:
      return "File not found";
    case FailureKind::kPathFileAccessError:
      return "Path/File access error";
    case FailureKind::kPermissionDenied:
      return "Permission denied";
    case FailureKind::kTooManyFiles:
      return "Too many files";
    case FailureKind::kDiskFull:
      return "Disk full";
    case FailureKind::kDiskNotReady:
      return "Disk not ready";
    case FailureKind::kDiskMediaError:
      return "Disk-media error";
    case FailureKind::kDeviceIoError:
      return "Device I/O error";
    case FailureKind::kIllegalFunctionCall:
      return "Illegal function call";
    case FailureKind::kOutOfMemory:
      return "Out of memory";
    case FailureKind::kOutOfStringSpace:
      return "Out of string space";
    case FailureKind::kBadFileName:
      return "Bad file name";
    // Here and for kRenameFailed the subject becomes part of the text, so whoever throws must fill
    // it in.
    case FailureKind::kFileAlreadyExists:
      return "File already exists: " + failure.subject;
    case FailureKind::kRenameFailed:
      return "Rename failed, padded message kept as " + failure.subject;
    case FailureKind::kBreak:
      return "Break";
  }
  return "Device I/O error";
}

std::string failure_code_location(const Failure& failure) {
  char text[16];
  // The masks keep each half to four digits, so nine characters and the terminator fit the buffer.
  // kRunCommand (0x0201) with errno 2 gives 0201:0002.
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(failure.site) & 0xffffu,
                static_cast<unsigned>(failure.error_number) & 0xffffu);
  return text;
}

FailureKind failure_kind_for_errno(int error_number, OperationKind operation) {
  // Decided before the switch, because EAGAIN counts as a lack of memory here but as permission
  // denied below.
  if (operation == OperationKind::kSpawn) {
    // The interpreter could not be started: only a lack of memory has its own text.
    return error_number == ENOMEM || error_number == EAGAIN ? FailureKind::kOutOfMemory
                                                            : FailureKind::kIllegalFunctionCall;
  }
  switch (error_number) {
    case ENOENT:
      // A missing directory entry while creating means the path is unusable.
      return operation == OperationKind::kCreate ? FailureKind::kPathFileAccessError
                                                 : FailureKind::kFileNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTDIR:
    case ELOOP:
    case EEXIST:
    case ENOTEMPTY:
      return FailureKind::kPathFileAccessError;
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
      return FailureKind::kPermissionDenied;
    case EMFILE:
    case ENFILE:
    case EMLINK:
      return FailureKind::kTooManyFiles;
    case ENOSPC:
    case EDQUOT:
      // Creating an entry fails this way when the directory or inode table is full.
      return operation == OperationKind::kCreate ? FailureKind::kTooManyFiles
                                                 : FailureKind::kDiskFull;
    // Unlike ENOSPC, this reads as a full disk on a create too.
    case EFBIG:
      return FailureKind::kDiskFull;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return FailureKind::kDiskNotReady;
    case EMEDIUMTYPE:
    case EBADMSG:
    case EUCLEAN:
      return FailureKind::kDiskMediaError;
    case ENOMEM:
      return FailureKind::kOutOfMemory;
    case ENAMETOOLONG:
    case EILSEQ:
      return FailureKind::kBadFileName;
    // An errno not named above ends here, EIO among them, so the mapping always has an answer.
    default:
      return FailureKind::kDeviceIoError;
  }
}

void throw_failure(FailureKind kind, FailureSite site, std::string subject) {
  // The code location of such a failure ends in 0000.
  throw Failure{kind, site, 0, std::move(subject)};
}

void throw_errno_failure(int error_number, OperationKind operation, FailureSite site,
                         std::string subject) {
  // The errno is kept beside the kind, since several share one: EACCES and EEXIST both become
  // kPathFileAccessError.
  throw Failure{failure_kind_for_errno(error_number, operation), site, error_number,
                std::move(subject)};
}

}  // namespace sbspacer
