#include "app/interrupt_cleanup.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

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

long MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000L + now.tv_nsec;
}

void OnEndingSignal(int signalNumber) {
  const int savedErrno = errno;
  if (gTemporaries != nullptr) gTemporaries->RemoveAll();
  if (gTerminal != nullptr && gTerminal->changed) {
    tcsetattr(STDIN_FILENO, TCSANOW, &gTerminal->settings);
  }
  if (gTerminal != nullptr && gTerminal->statusLineShown) {
    constexpr char kClearLine[] = "\r\033[K";
    [[maybe_unused]] const ssize_t written =
        write(STDOUT_FILENO, kClearLine, sizeof kClearLine - 1);
  }
  errno = savedErrno;
  // Ends the process by the same signal once the handler returns (the
  // signal is blocked until then), so that callers see how it ended.
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

}  // namespace

// Blocks the ending signals on this thread for its lifetime.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    const sigset_t endingSignals = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &endingSignals, &previous_);
  }
  ~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

bool TemporaryRegistry::Add(const char* path) {
  const size_t length = std::strlen(path);
  if (length >= PATH_MAX) return false;
  const EndingSignalsBlocked blocked;
  if (ending_.load()) return false;
  for (Slot& slot : slots_) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slot.path, path, length + 1);
    slot.given_up.store(false);
    slot.state.store(kNamed);
    // A handler that began before the name was named may have passed this
    // slot: the name is given up again, and its file never made.
    if (!ending_.load()) return true;
    slot.given_up.store(true);
    int named = kNamed;
    slot.state.compare_exchange_strong(named, kFree);  // else a handler holds it
    return false;
  }
  return false;
}

void TemporaryRegistry::Remove(const char* path) {
  const EndingSignalsBlocked blocked;
  for (Slot& slot : slots_) {
    int state = slot.state.load();
    for (;;) {
      if (state == kComparing) {  // another thread's Remove: named again within a comparison
        state = slot.state.load();
        continue;
      }
      if (state == kUnlinking) {  // the handler's now; its path stays as it is
        if (std::strcmp(slot.path, path) != 0) break;
        slot.given_up.store(true);
        return;
      }
      if (state != kNamed) break;
      if (!slot.state.compare_exchange_weak(state, kComparing)) continue;
      const bool own = std::strcmp(slot.path, path) == 0;
      slot.state.store(own ? kFree : kNamed);
      if (own) return;
      break;
    }
  }
}

bool TemporaryRegistry::TakeForHandler(Slot& slot) noexcept {
  int state = slot.state.load();
  for (;;) {
    // Another thread inside Add or Remove: done within a copy or a comparison.
    if (state == kFilling || state == kComparing) {
      state = slot.state.load();
      continue;
    }
    if (state != kNamed) return false;
    if (slot.state.compare_exchange_weak(state, kUnlinking)) return true;
  }
}

void TemporaryRegistry::UnlinkOnceCreated(Slot& slot, long deadlineNanoseconds) noexcept {
  for (;;) {
    if (unlink(slot.path) == 0 || errno != ENOENT) return;
    if (slot.given_up.load() || MonotonicNanoseconds() >= deadlineNanoseconds) return;
    const timespec pause{0, 20'000};
    nanosleep(&pause, nullptr);
  }
}

// The mask a thread had before HoldEnding blocked the ending signals on it.
thread_local sigset_t tMaskBeforeHolding;

bool TemporaryRegistry::HoldEnding() {
  const sigset_t endingSignals = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &endingSignals, &tMaskBeforeHolding);
  // Either this thread sees the signal's flag, or the handler sees it
  // counted here and waits: both are sequentially consistent.
  placing_.fetch_add(1);
  if (!ending_.load()) return true;
  ReleaseEnding();
  return false;
}

void TemporaryRegistry::ReleaseEnding() {
  placing_.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &tMaskBeforeHolding, nullptr);
  // A handler on another thread waits for this one and then ends the
  // process by its signal: this thread must not run on to the end of the
  // program first, or the process would end as if nothing had come. The
  // handler ends it within a moment; the wait is bounded all the same.
  if (!ending_.load()) return;
  const long deadline = MonotonicNanoseconds() + kPlacingWaitNanoseconds;
  while (MonotonicNanoseconds() < deadline) {
    const timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
}

void TemporaryRegistry::RemoveAll() noexcept {
  ending_.store(true);
  const long placingDeadline = MonotonicNanoseconds() + kPlacingWaitNanoseconds;
  while (placing_.load() > 0 && MonotonicNanoseconds() < placingDeadline) {
    const timespec pause{0, 50'000};
    nanosleep(&pause, nullptr);
  }
  const long deadline = MonotonicNanoseconds() + kCreationWaitNanoseconds;
  for (Slot& slot : slots_) {
    if (TakeForHandler(slot)) {
      UnlinkOnceCreated(slot, deadline);
    } else if (slot.state.load() == kUnlinking) {
      unlink(slot.path);  // another handler's, which waits for its file as well
    }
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
