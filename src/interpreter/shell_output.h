// Where a command's text goes: the console or the redirect target. A write
// error is remembered rather than thrown, so that the command still ends
// in one place and the interpreter reports the error once.
#pragma once

#include <string>
#include <string_view>

namespace sbspacer {

struct ShellOutput {
  int fd = -1;
  int write_error = 0;  // errno of the first failed write, 0 while all went well
};

// Writes all the bytes; after a failed write, further text is dropped.
void emit(ShellOutput& output, std::string_view bytes);

// Appends one DOS line: the text and CR LF.
void append_line(std::string& text, std::string_view line);

// Writes one DOS line.
void emit_line(ShellOutput& output, std::string_view line);

// Tells on standard error that the command's output could not be written.
void report_write_error(int error_number);

}  // namespace sbspacer
