/*
 * Switches the kBreak signal group off for the run and back afterwards.
 */
#include "platform/break_control.h"

#include "platform/signals.h"

namespace sbspacer {

void disable_break() {
  take_signals(SignalUse::kBreak);
}

void restore_break() {
  give_back_signals(SignalUse::kBreak);
}

}  // namespace sbspacer
