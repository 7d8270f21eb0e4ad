#include "app/interrupt_cleanup.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace highlights::app {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "slots are read in a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set in a signal handler");

// What the handler cleans up; set once, before the handler is installed.
TemporaryRegistry* gTemporaries = nullptr;
SavedTerminal* gTerminal = nullptr;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kEndingSignals) sigaddset(&set, signalNumber);
  return set;
}

void OnEndingSignal(int signalNumber) {
  const int savedErrno = errno;
  if (gTemporaries != nullptr) gTemporaries->RemoveAll();
  if (gTerminal != nullptr && gTerminal->changed) {
    tcsetattr(STDIN_FILENO, TCSANOW, &gTerminal->settings);
  }
  errno = savedErrno;
  // Ends the process by the same signal once the handler returns (the
  // signal is blocked until then), so that callers see how it ended.
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

}  // namespace

bool TemporaryRegistry::Add(const char* path) {
  const size_t length = std::strlen(path);
  if (length >= PATH_MAX || ending_.load()) return false;
  for (Slot& slot : slots_) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slot.path, path, length + 1);
    slot.state.store(kNamed);
    return true;
  }
  return false;
}

void TemporaryRegistry::Remove(const char* path) {
  // The ending signals wait while this thread holds a slot: the handler,
  // run on this very thread, would wait for the slot forever.
  const sigset_t endingSignals = EndingSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &endingSignals, &previous);
  for (Slot& slot : slots_) {
    int expected = kNamed;
    if (!slot.state.compare_exchange_strong(expected, kComparing)) continue;
    const bool own = std::strcmp(slot.path, path) == 0;
    slot.state.store(own ? kFree : kNamed);
    if (own) break;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void TemporaryRegistry::RemoveAll() noexcept {
  ending_.store(true);
  for (Slot& slot : slots_) {
    int state = slot.state.load();
    for (;;) {
      // Held by Remove on another thread: named again, or free, within a
      // string comparison.
      if (state == kComparing) {
        state = slot.state.load();
        continue;
      }
      // A failed exchange reloads the state, and the slot is looked at again.
      if (state == kNamed && !slot.state.compare_exchange_strong(state, kUnlinking)) continue;
      break;
    }
    // Held by this handler now, or by another one, which never frees it.
    if (state == kNamed || state == kUnlinking) unlink(slot.path);
  }
}

void InstallInterruptCleanup(TemporaryRegistry* temporaries, SavedTerminal* terminal) {
  gTemporaries = temporaries;
  gTerminal = terminal;
  std::signal(SIGXFSZ, SIG_IGN);

  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  // While one of them is handled, the others wait on that thread; another
  // thread may run the handler at the same time, which the registry allows.
  action.sa_mask = EndingSignals();
  for (int signalNumber : kEndingSignals) {
    struct sigaction previous {};
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace highlights::app
