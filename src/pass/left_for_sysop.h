// Names that need a person: twins (entries that no DOS name tells apart)
// and a file under a message's scratch name that is not this run's copy.
// Either concerns one message only, which is left as it is: the run goes
// on with the others and ends with the report of the first such name, so
// that whoever reads the run's end (cron's mail) still learns of it.
#pragma once

#include <string>
#include <string_view>

#include "failure/failure.h"

namespace sbspacer {

// Whether a failure met while a message was read and its copy written
// concerns that message's names only. A twin of the run log or of the
// listing is met at another step, and ends the run.
bool needs_a_person(const Failure& failure);

// The run log's line for the message left: "  Left for the sysop: 3.MSG,
// 3.msg (twins)", "  Left for the sysop: 1.$$$ (not a copy of 1.MSG)".
std::string left_for_sysop_line(const Failure& failure, std::string_view base_name);

}  // namespace sbspacer
