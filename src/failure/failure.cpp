/*
 * Makes and throws Failures and formats them for the report. failure_at converts a platform
 * OsError, while throw_failure and check_stop_requests build theirs directly.
 */
#include "failure/failure.h"

#include <cstdio>

#include "platform/process/stop_requests.h"

namespace sbspacer {

std::string failure_message_text(const Failure& failure) {
  return cause_text(failure.kind, failure.subject);
}

std::string failure_code_location(const Failure& failure) {
  char text[16];
  // kOpenMessage with errno 2 gives "0401:0002". The masks hold each half to four digits, so the
  // nine characters fit the buffer.
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(failure.site) & 0xffffu,
                static_cast<unsigned>(failure.error_number) & 0xffffu);
  return text;
}

namespace {

FailureSite site_of(FailedPart part, FailureSite step) {
  switch (part) {
    case FailedPart::kCall:
    case FailedPart::kNameTaken:
    case FailedPart::kTooLarge:
      return step;
    case FailedPart::kTwins:
    case FailedPart::kIndex:
      return FailureSite::kLookUpName;
    case FailedPart::kTerminal:
      return FailureSite::kWriteScreen;
    case FailedPart::kInterpreter:
      return FailureSite::kRunCommand;
  }
  return step;
}

}  // namespace

Failure failure_at(FailureSite site, OsError error) {
  // Braced initializers run left to right, so the kind is worked out before the subject is moved
  // away.
  return Failure{failure_kind_of(error), site_of(error.part, site), error.error_number,
                 std::move(error.subject)};
}

void throw_failure(FailureKind kind, FailureSite site, std::string subject) {
  throw Failure{kind, site, 0, std::move(subject)};
}

void check_stop_requests() {
  if (int signal_number = take_stop_request(); signal_number != 0) {
    // The signal's number takes the errno's place: SIGTERM, 15, is reported as "0601:000F".
    throw Failure{FailureKind::kBreak, FailureSite::kStopRequested, signal_number, ""};
  }
}

}  // namespace sbspacer
