/*
 * Delegates to take_signals, naming the file size limit as the use.
 */
#include "platform/file_size_limit.h"

#include "platform/signals.h"

namespace sbspacer {

void ignore_file_size_signal() {
  take_signals(SignalUse::kFileSizeLimit);
}

}  // namespace sbspacer
