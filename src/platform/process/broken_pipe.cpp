/*
 * Installs the table's do-nothing SIGPIPE handler, which nothing here gives back.
 */
#include "platform/process/broken_pipe.h"

#include "platform/process/signals.h"

namespace sbspacer {

void survive_broken_pipes() {
  take_signals(SignalUse::kBrokenPipe);
}

}  // namespace sbspacer
