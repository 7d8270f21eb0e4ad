// What the executables do when a signal ends them: remove the temporaries
// they are writing, give the terminal its settings back, and end with the
// same signal, so that the shell sees the usual 128 + signal status.
#pragma once

#include <atomic>
#include <climits>

#include "image/replacing_file.h"
#include "separation/separate_highlights.h"

namespace highlights::app {

// The names of the temporaries being written, in fixed slots that a signal
// handler can walk: Add and Remove only store into slots, RemoveAll only
// reads them and calls unlink, which is async-signal-safe.
class TemporaryRegistry final : public TemporaryNames {
 public:
  bool Add(const char* path) override;
  void Remove(const char* path) override;
  // Unlinks every recorded name. Safe inside a signal handler.
  void RemoveAll() noexcept;

 private:
  static constexpr int kSlots = 16;  // a run writes two outputs at a time
  enum SlotState : int { kFree, kFilling, kNamed };
  struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX] = {};
  };
  Slot slots_[kSlots];
};

// Installs the handler for SIGINT, SIGTERM and SIGHUP (a signal that was
// ignored when the program started stays ignored, as under nohup), and
// ignores SIGXFSZ, so that a write beyond the file-size limit fails with
// EFBIG and is reported like any other write error. Both objects must live
// until the process ends; either may be null.
void InstallInterruptCleanup(TemporaryRegistry* temporaries, SavedTerminal* terminal);

}  // namespace highlights::app
