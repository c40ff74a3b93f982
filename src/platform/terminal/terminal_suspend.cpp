#include "platform/terminal/terminal_suspend.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/process/signals.h"

namespace sbspacer {
namespace {

constexpr std::size_t kRoom = 64;  // the longest texts are about 20 bytes

struct Bytes {
  char text[kRoom];
  std::size_t length;
};

// Read by the handler; changed only with SIGTSTP blocked.
struct SuspendState {
  int fd = -1;
  Bytes before_stop{};
  Bytes after_continue{};
};

SuspendState state;
volatile sig_atomic_t resumed = 0;

void write_bytes(const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.length) {
    ssize_t put = write(state.fd, bytes.text + done, bytes.length - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

void on_suspend(int);

struct sigaction suspend_action() {
  return signal_action(SignalUse::kSuspend, on_suspend);
}

sigset_t only_suspend() {
  return signals_of(SignalUse::kSuspend);
}

// Hands the terminal back, stops as SIGTSTP would have stopped it, and
// takes the terminal again once continued. Only async-signal-safe calls.
void on_suspend(int) {
  int saved_errno = errno;
  write_bytes(state.before_stop);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  // Pending while this handler runs; the unblock stops the process here.
  raise(SIGTSTP);
  sigset_t suspend = only_suspend();
  sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
  sigprocmask(SIG_BLOCK, &suspend, nullptr);
  struct sigaction again = suspend_action();
  sigaction(SIGTSTP, &again, nullptr);
  write_bytes(state.after_continue);
  resumed = 1;
  errno = saved_errno;
}

void copy_into(Bytes& bytes, std::string_view text) {
  bytes.length = text.size() <= kRoom ? text.size() : 0;
  std::copy_n(text.data(), bytes.length, bytes.text);
}

}  // namespace

void set_suspend_bytes(int fd, std::string_view before_stop, std::string_view after_continue) {
  sigset_t suspend = only_suspend();
  sigset_t saved;
  sigprocmask(SIG_BLOCK, &suspend, &saved);
  state.fd = fd;
  copy_into(state.before_stop, before_stop);
  copy_into(state.after_continue, after_continue);
  take_signals(SignalUse::kSuspend, on_suspend);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

bool resumed_since_last_asked() {
  if (resumed == 0) return false;
  resumed = 0;
  return true;
}

void release_suspend() {
  if (!signals_taken(SignalUse::kSuspend)) return;
  sigset_t suspend = only_suspend();
  sigset_t saved;
  sigprocmask(SIG_BLOCK, &suspend, &saved);
  give_back_signals(SignalUse::kSuspend);
  state.before_stop.length = 0;
  state.after_continue.length = 0;
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace sbspacer
