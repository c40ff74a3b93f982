/*
 * Takes the kBrokenPipe signals through the shared signal handling.
 */
#include "platform/broken_pipe.h"

#include "platform/signals.h"

namespace sbspacer {

void survive_broken_pipes() {
  take_signals(SignalUse::kBrokenPipe);
}

}  // namespace sbspacer
