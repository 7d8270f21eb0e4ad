#include "app/interrupt_cleanup.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace highlights::app {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "slots are read in a signal handler");

// What the handler cleans up; set once, before the handler is installed.
TemporaryRegistry* gTemporaries = nullptr;
SavedTerminal* gTerminal = nullptr;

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
  if (length >= PATH_MAX) return false;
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
  for (Slot& slot : slots_) {
    if (slot.state.load() == kNamed && std::strcmp(slot.path, path) == 0) {
      slot.state.store(kFree);
      return;
    }
  }
}

void TemporaryRegistry::RemoveAll() noexcept {
  for (Slot& slot : slots_) {
    if (slot.state.load() == kNamed) unlink(slot.path);
  }
}

void InstallInterruptCleanup(TemporaryRegistry* temporaries, SavedTerminal* terminal) {
  gTemporaries = temporaries;
  gTerminal = terminal;
  std::signal(SIGXFSZ, SIG_IGN);

  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  const int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};
  // While one of them is handled, the others wait: the cleanup runs once.
  for (int signalNumber : endingSignals) sigaddset(&action.sa_mask, signalNumber);
  for (int signalNumber : endingSignals) {
    struct sigaction previous {};
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace highlights::app
