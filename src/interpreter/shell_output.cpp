#include "interpreter/shell_output.h"

#include "failure/failure_kind.h"
#include "platform/byte_writes.h"
#include "platform/os_error.h"
#include "platform/terminal/standard_streams.h"

namespace sbspacer {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

void emit(ShellOutput& output, std::string_view bytes) {
  if (output.write_error == 0) output.write_error = write_all_bytes(output.fd, bytes);
}

void append_line(std::string& text, std::string_view line) {
  text += line;
  text += kLineEnd;
}

void emit_line(ShellOutput& output, std::string_view line) {
  std::string text;
  append_line(text, line);
  emit(output, text);
}

void report_write_error(int error_number) {
  // The errnos the failure report calls "Disk full" (a quota, a file size limit too).
  const bool disk_full =
      failure_kind_for_errno(error_number, OperationKind::kWrite) == FailureKind::kDiskFull;
  std::string text = disk_full ? "Insufficient disk space" : "Write failure";
  text += kLineEnd;
  // Best effort: when standard error fails too, there is nobody left to tell.
  write_standard_error(text);
}

}  // namespace sbspacer
