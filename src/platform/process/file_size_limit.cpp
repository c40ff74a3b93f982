/*
 * Applies the table's SIG_IGN row for SIGXFSZ, without giving it back.
 */
#include "platform/process/file_size_limit.h"

#include "platform/process/signals.h"

namespace sbspacer {

void ignore_file_size_signal() {
  take_signals(SignalUse::kFileSizeLimit);
}

}  // namespace sbspacer
