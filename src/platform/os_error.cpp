/*
 * Both functions throw an OsError by value; a refusal carries errno 0, since no system call
 * failed, and the subject is moved in.
 */
#include "platform/os_error.h"

#include <utility>

namespace sbspacer {

void throw_os_error(FailedPart part, OperationKind operation, std::string subject) {
  throw OsError{0, operation, std::move(subject), part};
}

void throw_errno_error(int error_number, OperationKind operation, std::string subject,
                       FailedPart part) {
  throw OsError{error_number, operation, std::move(subject), part};
}

}  // namespace sbspacer
