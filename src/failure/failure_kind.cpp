#include "failure/failure_kind.h"

#include <cerrno>

namespace sbspacer {

std::string cause_text(FailureKind kind, std::string_view subject) {
  switch (kind) {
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
    case FailureKind::kFileAlreadyExists:
      return "File already exists: " + std::string(subject);
    case FailureKind::kRenameFailed:
      return "Rename failed, padded message kept as " + std::string(subject);
    case FailureKind::kIncompleteListing:
      return "Incomplete listing: " + std::string(subject);
    case FailureKind::kBreak:
      return "Break";
  }
  return "Device I/O error";
}

namespace {

// Every errno the program gives a cause of its own, in one table: the
// mapping below and the manual's table of the report's second half both
// come from here. Any other errno is a device I/O error.
constexpr ErrnoMeaning kErrnoMeanings[] = {
    {EPERM, "EPERM", FailureKind::kPathFileAccessError, FailureKind::kPathFileAccessError},
    // A missing directory entry while creating means the path is unusable.
    {ENOENT, "ENOENT", FailureKind::kFileNotFound, FailureKind::kPathFileAccessError},
    {EIO, "EIO", FailureKind::kDeviceIoError, FailureKind::kDeviceIoError},
    {ENXIO, "ENXIO", FailureKind::kDiskNotReady, FailureKind::kDiskNotReady},
    // Met only when the interpreter is started, which maps apart.
    {E2BIG, "E2BIG", FailureKind::kDeviceIoError, FailureKind::kDeviceIoError},
    {ENOEXEC, "ENOEXEC", FailureKind::kDeviceIoError, FailureKind::kDeviceIoError},
    {EAGAIN, "EAGAIN", FailureKind::kPermissionDenied, FailureKind::kPermissionDenied},
    {ENOMEM, "ENOMEM", FailureKind::kOutOfMemory, FailureKind::kOutOfMemory},
    {EACCES, "EACCES", FailureKind::kPathFileAccessError, FailureKind::kPathFileAccessError},
    {EBUSY, "EBUSY", FailureKind::kPermissionDenied, FailureKind::kPermissionDenied},
    {EEXIST, "EEXIST", FailureKind::kPathFileAccessError, FailureKind::kPathFileAccessError},
    {ENODEV, "ENODEV", FailureKind::kDiskNotReady, FailureKind::kDiskNotReady},
    {ENOTDIR, "ENOTDIR", FailureKind::kPathFileAccessError, FailureKind::kPathFileAccessError},
    {EISDIR, "EISDIR", FailureKind::kPathFileAccessError, FailureKind::kPathFileAccessError},
    {ENFILE, "ENFILE", FailureKind::kTooManyFiles, FailureKind::kTooManyFiles},
    {EMFILE, "EMFILE", FailureKind::kTooManyFiles, FailureKind::kTooManyFiles},
    {ETXTBSY, "ETXTBSY", FailureKind::kPermissionDenied, FailureKind::kPermissionDenied},
    // A file size limit (ulimit -f) is a full disk for the file written.
    {EFBIG, "EFBIG", FailureKind::kDiskFull, FailureKind::kDiskFull},
    // Creating an entry fails this way when the directory or inode table is full.
    {ENOSPC, "ENOSPC", FailureKind::kDiskFull, FailureKind::kTooManyFiles},
    {EROFS, "EROFS", FailureKind::kPermissionDenied, FailureKind::kPermissionDenied},
    {EMLINK, "EMLINK", FailureKind::kTooManyFiles, FailureKind::kTooManyFiles},
    // Standard output into a pipe whose reader has gone.
    {EPIPE, "EPIPE", FailureKind::kDeviceIoError, FailureKind::kDeviceIoError},
    {ENAMETOOLONG, "ENAMETOOLONG", FailureKind::kBadFileName, FailureKind::kBadFileName},
    {ENOTEMPTY, "ENOTEMPTY", FailureKind::kPathFileAccessError, FailureKind::kPathFileAccessError},
    {ELOOP, "ELOOP", FailureKind::kPathFileAccessError, FailureKind::kPathFileAccessError},
    {EBADMSG, "EBADMSG", FailureKind::kDiskMediaError, FailureKind::kDiskMediaError},
    {EILSEQ, "EILSEQ", FailureKind::kBadFileName, FailureKind::kBadFileName},
    {EUCLEAN, "EUCLEAN", FailureKind::kDiskMediaError, FailureKind::kDiskMediaError},
    {EDQUOT, "EDQUOT", FailureKind::kDiskFull, FailureKind::kTooManyFiles},
    {ENOMEDIUM, "ENOMEDIUM", FailureKind::kDiskNotReady, FailureKind::kDiskNotReady},
    {EMEDIUMTYPE, "EMEDIUMTYPE", FailureKind::kDiskMediaError, FailureKind::kDiskMediaError},
};

}  // namespace

std::span<const ErrnoMeaning> errno_meanings() {
  return kErrnoMeanings;
}

FailureKind failure_kind_for_errno(int error_number, OperationKind operation) {
  if (operation == OperationKind::kSpawn) {
    // The interpreter could not be started: only a lack of memory has its own text.
    return error_number == ENOMEM || error_number == EAGAIN ? FailureKind::kOutOfMemory
                                                            : FailureKind::kIllegalFunctionCall;
  }
  for (const ErrnoMeaning& meaning : kErrnoMeanings) {
    if (meaning.number != error_number) continue;
    return operation == OperationKind::kCreate ? meaning.on_create : meaning.kind;
  }
  return FailureKind::kDeviceIoError;
}

FailureKind failure_kind_of(const OsError& error) {
  switch (error.part) {
    case FailedPart::kTwins:
    case FailedPart::kNameTaken:
      return FailureKind::kFileAlreadyExists;
    case FailedPart::kTooLarge:
      return FailureKind::kIllegalFunctionCall;
    case FailedPart::kCall:
    case FailedPart::kIndex:
    case FailedPart::kTerminal:
    case FailedPart::kInterpreter:
      break;
  }
  return failure_kind_for_errno(error.error_number, error.operation);
}

}  // namespace sbspacer
