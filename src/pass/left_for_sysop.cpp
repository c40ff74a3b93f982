#include "pass/left_for_sysop.h"

#include "platform/names/dos_name_rules.h"

namespace sbspacer {

bool needs_a_person(const Failure& failure) {
  if (failure.kind != FailureKind::kFileAlreadyExists) return false;
  // Twins answer to a look-up at whichever step made it; the scratch name's
  // check finds a file that is no beginning of this message's padding.
  return failure.site == FailureSite::kLookUpName || failure.site == FailureSite::kCheckScratchName;
}

std::string left_for_sysop_line(const Failure& failure, std::string_view base_name) {
  const std::string why = failure.site == FailureSite::kCheckScratchName
                              ? "not a copy of " + ascii_upper(base_name) + ".MSG"
                              : "twins";
  return "  Left for the sysop: " + failure.subject + " (" + why + ")";
}

}  // namespace sbspacer
