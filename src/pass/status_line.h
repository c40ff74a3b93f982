// The run's end as the status channel tells it (platform/status_channel.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "failure/failure.h"

namespace sbspacer {

// "ended EXAMINED REWRITTEN SUMMARY", the summary without its leading blanks.
std::string ended_status_line(std::int64_t files_examined, std::int64_t files_rewritten,
                              std::string_view summary);

// "held SSSS:EEEE REPORT" when another run holds the area's lock, else
// "failed SSSS:EEEE REPORT"; the report as failure_report_line gives it.
std::string failure_status_line(const Failure& failure);

}  // namespace sbspacer
