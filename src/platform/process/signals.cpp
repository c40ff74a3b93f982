#include "platform/process/signals.h"

#include <cstddef>
#include <iterator>

namespace sbspacer {
namespace {

enum class Action {
  kIgnore,    // SIG_IGN, which every program started afterwards inherits
  kNoEffect,  // a handler that does nothing: ignored here, the default in a started program
  kHandler,   // the taking module's handler
  kDefault,   // SIG_DFL, whatever the program inherited
  kHeldOnly,  // never set: only blocked while a window holds it
};

struct SignalRow {
  int number;
  SignalUse use;
  Action action;
  int flags;
  bool user_ignore_stays;   // a signal the user ignores (nohup) is not taken
  bool held_while_handled;  // the use's signals wait while its handler runs
};

// What a started program gets follows from the action: an ignored signal
// stays ignored in it, a handled one is at its default there. The mask it
// starts with is ordinary_signal_mask() for the interpreter (the windows'
// holds are not passed on) and the starting thread's for sbspacer-areas'
// runs, which block nothing.
constexpr SignalRow kSignals[] = {
    // sbspacer: Ctrl-C and Ctrl-backslash never leave a message half
    // replaced, nor in the interpreter, which inherits them ignored: a REN
    // broken off would leave a message under its scratch name.
    {SIGINT, SignalUse::kBreak, Action::kIgnore, 0, false, false},
    {SIGQUIT, SignalUse::kBreak, Action::kIgnore, 0, false, false},
    // sbspacer: a stop request or a hang-up is recorded (stop_requests.cpp),
    // blocked in the critical windows, and met at the next safe point. A
    // recorded request must not break off a read or a write under way.
    {SIGTERM, SignalUse::kStopRequest, Action::kHandler, SA_RESTART, true, true},
    {SIGHUP, SignalUse::kStopRequest, Action::kHandler, SA_RESTART, true, true},
    // sbspacer: Ctrl-Z hands the terminal back before the stop and takes it
    // again after the continue (terminal_suspend.cpp). Ignored by a shell
    // without job control, it stays so.
    {SIGTSTP, SignalUse::kSuspend, Action::kHandler, SA_RESTART, true, false},
    // sbspacer: an event on the directory watch or the break of a read
    // lease is only noted (io_signal.cpp); its default would end the run.
    // Kept for the whole run; it never cuts short a read, a write or the
    // wait for the interpreter.
    {SIGIO, SignalUse::kIoEvent, Action::kHandler, SA_RESTART, false, false},
    // sbspacer and sbspacer-cmd: a write past `ulimit -f` fails with EFBIG,
    // "Disk full" at the step that wrote, instead of ending the process
    // with a scratch copy cut short. The interpreter inherits it ignored,
    // so that its writes fail the same way.
    {SIGXFSZ, SignalUse::kFileSizeLimit, Action::kIgnore, 0, false, false},
    // sbspacer and sbspacer-areas: a write to a pipe nobody reads (a pager
    // quit, `| head`) fails with EPIPE, a failure of the step that wrote,
    // instead of ending the process with no report and the log unwritten.
    // A started program gets SIGPIPE at its default again.
    {SIGPIPE, SignalUse::kBrokenPipe, Action::kNoEffect, SA_RESTART, false, false},
    // sbspacer-cmd: the same, for a program that starts none.
    {SIGPIPE, SignalUse::kInterpreterPipe, Action::kIgnore, 0, false, false},
    // sbspacer-areas: a stop request from outside is only noted
    // (stop_notice.cpp) and taken between two areas; a run under way ends
    // normally. No SA_RESTART: the wait for a run ends early and is simply
    // taken up again. A started run gets them at their default.
    {SIGINT, SignalUse::kAreasStopRequest, Action::kHandler, 0, false, false},
    {SIGTERM, SignalUse::kAreasStopRequest, Action::kHandler, 0, false, false},
    {SIGHUP, SignalUse::kAreasStopRequest, Action::kHandler, 0, false, false},
    // sbspacer: Ctrl-Z, and a background job's read or write of the
    // terminal, each stop the process where it stands, which must not be
    // while a message is away from its name. A stop hold (stop_requests.h)
    // blocks them too; they stop the process once it ends, SIGTSTP through
    // the kSuspend handler.
    {SIGTSTP, SignalUse::kJobStop, Action::kHeldOnly, 0, false, false},
    {SIGTTIN, SignalUse::kJobStop, Action::kHeldOnly, 0, false, false},
    {SIGTTOU, SignalUse::kJobStop, Action::kHeldOnly, 0, false, false},
    // sbspacer and sbspacer-areas: inherited ignored, SIGCHLD has the kernel
    // reap each child itself, and the wait for the interpreter or for a run
    // could not tell how it ended: a listing's interpreter that failed would
    // pass for one that ended well.
    {SIGCHLD, SignalUse::kChildEnds, Action::kDefault, 0, false, false},
};

constexpr std::size_t kRows = std::size(kSignals);

// One action per use: signal_action() builds it from the use's first row.
constexpr bool rows_of_each_use_agree() {
  for (const SignalRow& row : kSignals) {
    for (const SignalRow& other : kSignals) {
      if (row.use == other.use && (row.action != other.action || row.flags != other.flags ||
                                   row.user_ignore_stays != other.user_ignore_stays ||
                                   row.held_while_handled != other.held_while_handled)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(rows_of_each_use_agree());
constexpr std::size_t kUses = static_cast<std::size_t>(SignalUse::kChildEnds) + 1;

// The user's settings while a use holds its signals. A process starts with
// each signal either at its default action or ignored, so that and the
// mask are all there is to keep.
struct UserSettings {
  struct sigaction actions[kRows];
  bool taken[kUses] = {};
  sigset_t mask_when_taken[kUses];
};

UserSettings user;

std::size_t use_index(SignalUse use) {
  return static_cast<std::size_t>(use);
}

void do_nothing(int) {}

}  // namespace

sigset_t signals_of(SignalUse use) {
  sigset_t signals;
  sigemptyset(&signals);
  for (const SignalRow& row : kSignals) {
    if (row.use == use) sigaddset(&signals, row.number);
  }
  return signals;
}

struct sigaction signal_action(SignalUse use, void (*handler)(int)) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (const SignalRow& row : kSignals) {
    if (row.use != use) continue;
    if (row.action == Action::kIgnore) action.sa_handler = SIG_IGN;
    if (row.action == Action::kNoEffect) action.sa_handler = do_nothing;
    if (row.action == Action::kHandler) action.sa_handler = handler;
    if (row.action == Action::kDefault) action.sa_handler = SIG_DFL;
    action.sa_flags = row.flags;
    if (row.held_while_handled) action.sa_mask = signals_of(use);
    break;
  }
  return action;
}

void take_signals(SignalUse use, void (*handler)(int)) {
  if (user.taken[use_index(use)]) return;
  const struct sigaction action = signal_action(use, handler);
  for (std::size_t i = 0; i < kRows; ++i) {
    const SignalRow& row = kSignals[i];
    if (row.use != use || row.action == Action::kHeldOnly) continue;
    sigaction(row.number, nullptr, &user.actions[i]);
    if (row.user_ignore_stays && user.actions[i].sa_handler == SIG_IGN) continue;
    sigaction(row.number, &action, nullptr);
  }
  sigprocmask(SIG_BLOCK, nullptr, &user.mask_when_taken[use_index(use)]);
  user.taken[use_index(use)] = true;
}

void give_back_signals(SignalUse use) {
  if (!user.taken[use_index(use)]) return;
  for (std::size_t i = 0; i < kRows; ++i) {
    if (kSignals[i].use == use && kSignals[i].action != Action::kHeldOnly) {
      sigaction(kSignals[i].number, &user.actions[i], nullptr);
    }
  }
  user.taken[use_index(use)] = false;
}

bool signals_taken(SignalUse use) {
  return user.taken[use_index(use)];
}

sigset_t ordinary_signal_mask() {
  if (signals_taken(SignalUse::kBreak)) return user.mask_when_taken[use_index(SignalUse::kBreak)];
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

}  // namespace sbspacer
