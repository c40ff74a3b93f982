#include "platform/process/break_control.h"

namespace sbspacer {
namespace {

constexpr int kBreakSignals[] = {SIGINT, SIGQUIT};

// The user's settings while break checking is off. A process starts with
// each of these signals either at its default action or ignored, so that
// is all there is to remember.
struct SavedBreak {
  bool saved = false;
  struct sigaction actions[2];
  sigset_t mask;
};

SavedBreak saved_break;

}  // namespace

void disable_break() {
  if (saved_break.saved) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int i = 0; i < 2; ++i) sigaction(kBreakSignals[i], &ignore, &saved_break.actions[i]);
  sigprocmask(SIG_BLOCK, nullptr, &saved_break.mask);
  saved_break.saved = true;
}

void restore_break() {
  if (!saved_break.saved) return;
  for (int i = 0; i < 2; ++i) sigaction(kBreakSignals[i], &saved_break.actions[i], nullptr);
  saved_break.saved = false;
}

sigset_t ordinary_signal_mask() {
  sigset_t mask;
  if (saved_break.saved) return saved_break.mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

}  // namespace sbspacer
