/*
 * Both writers go straight to the process's own descriptors and reduce the result of
 * write_all_bytes to whether it was 0.
 */
#include "platform/terminal/standard_streams.h"

#include <unistd.h>

#include "platform/byte_writes.h"

namespace sbspacer {

bool write_standard_output(std::string_view bytes) {
  return write_all_bytes(STDOUT_FILENO, bytes) == 0;
}

bool write_standard_error(std::string_view bytes) {
  return write_all_bytes(STDERR_FILENO, bytes) == 0;
}

}  // namespace sbspacer
