#include "platform/shell/shell_output.h"

#include <unistd.h>

#include <cerrno>

#include "platform/standard_streams.h"

namespace sbspacer {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

void emit(ShellOutput& output, std::string_view bytes) {
  while (output.write_error == 0 && !bytes.empty()) {
    ssize_t written = write(output.fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno != EINTR) output.write_error = errno;
      continue;
    }
    // A write that takes nothing would repeat forever; DOS calls that a full disk.
    if (written == 0) output.write_error = ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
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
  std::string text = error_number == ENOSPC ? "Insufficient disk space" : "Write failure";
  text += kLineEnd;
  // Best effort: when standard error fails too, there is nobody left to tell.
  write_standard_error(text);
}

}  // namespace sbspacer
