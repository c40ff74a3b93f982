/*
 * Both calls go through the signal table's kBreak rows; repeating either changes nothing.
 */
#include "platform/process/break_control.h"

#include "platform/process/signals.h"

namespace sbspacer {

void disable_break() {
  take_signals(SignalUse::kBreak);
}

void restore_break() {
  give_back_signals(SignalUse::kBreak);
}

}  // namespace sbspacer
