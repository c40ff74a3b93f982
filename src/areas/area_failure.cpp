#include "areas/area_failure.h"

namespace sbspacer {
namespace {

constexpr std::string_view kReportMark = " in module SBSPACER at address ";
// The code location of the run's lock refused (another run holds the
// area), whatever text the report gives it.
constexpr std::string_view kRunLogHeld = " in module SBSPACER at address 0105:000B";
constexpr std::string_view kSummaryStart = "Processed ";
// A run in an area without messages ends before its summary, saying so.
constexpr std::string_view kNoMessages = "No *.MSG files in this Drive/Directory!";

}  // namespace

std::string failure_report_in(std::string_view output) {
  std::size_t mark = output.rfind(kReportMark);
  if (mark == std::string_view::npos) return "";
  // The report starts a line of its own and ends at its CR LF.
  std::size_t start = output.find_last_of("\r\n", mark);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::size_t end = output.find_first_of("\r\n", mark);
  if (end == std::string_view::npos) end = output.size();
  return std::string(output.substr(start, end - start));
}

std::string area_failure_text(const ProgramRun& run) {
  if (run.directory_error != 0) return error_number_text(run.directory_error);
  if (run.start_error != 0)
    return "sbspacer could not be started: " + error_number_text(run.start_error);
  if (run.signal != 0)
    return "sbspacer was ended by signal " + std::to_string(run.signal) + " (" +
           signal_text(run.signal) + ")";
  if (run.exit_status == 0) return "";
  std::string report = failure_report_in(run.output_tail);
  if (!report.empty()) return report;
  return "sbspacer ended with exit status " + std::to_string(run.exit_status);
}

bool padded_by_another_run(const ProgramRun& run) {
  if (run.directory_error != 0 || run.start_error != 0 || run.signal != 0) return false;
  if (run.exit_status != 1) return false;
  return failure_report_in(run.output_tail).ends_with(kRunLogHeld);
}

std::string run_summary_in(std::string_view output) {
  std::size_t start = output.rfind(kSummaryStart);
  if (start == std::string_view::npos) {
    return output.find(kNoMessages) == std::string_view::npos ? "" : std::string(kEmptyAreaSummary);
  }
  std::size_t end = output.find_first_of("\r\n", start);
  if (end == std::string_view::npos) return "";
  return std::string(output.substr(start, end - start));
}

}  // namespace sbspacer
