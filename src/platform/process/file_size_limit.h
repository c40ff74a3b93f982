// A file size limit (`ulimit -f`) meets a write that crosses it with
// SIGXFSZ, which ends the process at once: no report, and a scratch copy
// cut short. Ignored, the same write fails with EFBIG instead, which is
// reported as "Disk full" at the step that wrote.
#pragma once

namespace sbspacer {

// Ignores SIGXFSZ for the rest of the process. An interpreter started
// afterwards inherits it ignored, so that its writes fail the same way.
void ignore_file_size_signal();

}  // namespace sbspacer
