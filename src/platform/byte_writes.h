// The one way bytes are written: the scratch copy, the run log, the
// listing, the screen, the standard streams and the interpreter's output
// all go through these, so that every kind of file answers a failed write
// the same way.
#pragma once

#include <cstdint>
#include <string_view>

namespace sbspacer {

// Writes all the bytes; returns 0, or the errno of the write that failed.
// A write that takes no byte is a device I/O error (EIO): asking again
// would only get the same answer, for ever. An interrupted write is asked
// again, so that it never loses or repeats a byte.
int write_all_bytes(int fd, std::string_view bytes);

// The same at `offset`, without moving the file's position.
int write_all_bytes_at(int fd, std::string_view bytes, std::uint64_t offset);

}  // namespace sbspacer
