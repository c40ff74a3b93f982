// The run log "sbspacer.log": every run appends one block of lines to it.
//
// Appending starts at the first Ctrl-Z within the file's last 128 bytes,
// overwriting it and what follows, or at the end when there is none. The
// file is never shortened and no Ctrl-Z is written. Lines are buffered and
// reach the disk in blocks of 512 bytes and at the close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/files.h"

namespace sbspacer {

inline constexpr std::string_view kRunLogName = "sbspacer.log";

struct RunLog {
  OpenFile file;
  std::uint64_t position = 0;  // where the buffer's first byte goes
  std::string buffer;
};

// Opens the log for appending, creating it when it does not exist, and
// holds a lock on it until it is closed: while another run holds it,
// "Permission denied" before anything is written. A log with more than one
// link is refused as a symbolic link is: the other name may be a message.
RunLog open_locked_run_log(Directory& directory, std::string_view dos_name);

// Adds the text and CR LF.
void write_log_line(RunLog& log, std::string_view text);

// Writes what is buffered and closes the file; checked.
void close_run_log(RunLog& log);

}  // namespace sbspacer
