// What the executables do when a signal ends them: remove the temporaries
// they are writing, give the terminal its settings back, and end with the
// same signal, so that the shell sees the usual 128 + signal status.
#pragma once

#include <atomic>
#include <climits>

#include "app/console_tool.h"
#include "image/replacing_file.h"

namespace highlights::app {

// The names of the temporaries being written, in fixed slots that a signal
// handler can walk while other threads go on adding and removing names.
//
// Each slot's state says who may touch its path: the thread that claimed a
// free slot (filling it), nobody while it is named (the path stays as it
// is), the one thread that holds it (Remove comparing the path, or the
// handler unlinking it). Only a holder frees a slot, so no path is
// rewritten while anyone reads it. Every step is one atomic operation on
// the state and no lock is taken; the handler calls nothing that is not
// async-signal-safe. While a thread is inside Add or Remove the ending
// signals wait, so the handler never waits for a slot its own thread holds.
//
// A name is added just before its file is created, so the handler may find
// a name whose file is not there yet: it waits a moment (at most
// kCreationWait in all) for the file to appear, to remove it, or for the
// name to be given up. Once a signal has come, Add refuses new names.
//
// While a thread puts outputs that belong together in place (between
// HoldEnding and ReleaseEnding) the ending signals wait on that thread, and
// a handler on any other thread waits for it (at most kPlacingWait) before
// it removes anything: the signal lands before the first rename or after
// the last. Once a signal has come, HoldEnding refuses, and nothing more
// is put in place.
class TemporaryRegistry final : public TemporaryNames {
 public:
  // Two for each picture being written (its two outputs).
  static constexpr int kSlots = 128;
  static constexpr long kCreationWaitNanoseconds = 100'000'000;
  static constexpr long kPlacingWaitNanoseconds = 2'000'000'000;

  // False when every slot is taken, or once a signal is ending the process
  // (a new temporary then fails instead of appearing after the clean-up).
  bool Add(const char* path) override;
  void Remove(const char* path) override;
  bool HoldEnding() override;
  void ReleaseEnding() override;
  // Unlinks every recorded name. Safe inside a signal handler, on any
  // thread, also in two handlers at once.
  void RemoveAll() noexcept;

 private:
  enum SlotState : int {
    kFree,
    kFilling,    // claimed by Add, which is writing the path
    kNamed,      // the path is a temporary's name
    kComparing,  // held by Remove, which frees it if the path is its own
    kUnlinking,  // held by the handler until the process ends
  };
  struct Slot {
    std::atomic<int> state{kFree};
    // Set by Remove when the handler holds the slot: the name is gone
    // (renamed into place or removed) and there is nothing to wait for.
    std::atomic<bool> given_up{false};
    char path[PATH_MAX] = {};
  };
  // Takes a named slot for the handler: true when this call took it, false
  // when it is free, being filled by a thread that saw the signal, or held
  // by another handler already.
  bool TakeForHandler(Slot& slot) noexcept;
  static void UnlinkOnceCreated(Slot& slot, long deadlineNanoseconds) noexcept;

  Slot slots_[kSlots];
  std::atomic<bool> ending_{false};
  std::atomic<int> placing_{0};  // threads between HoldEnding and ReleaseEnding
};

// Installs the handler for SIGINT, SIGTERM and SIGHUP (a signal that was
// ignored when the program started stays ignored, as under nohup), and
// ignores SIGXFSZ, so that a write beyond the file-size limit fails with
// EFBIG and is reported like any other write error. Both objects must live
// until the process ends; either may be null.
void InstallInterruptCleanup(TemporaryRegistry* temporaries, SavedTerminal* terminal);

}  // namespace highlights::app
