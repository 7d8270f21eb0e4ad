// Runs the files of a batch several at once, with the memory they take
// bounded, and prints their reports in input order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "app/file_separation.h"
#include "separation/separation_run.h"

namespace highlights::app {

// Half the memory the process may use: the machine's physical memory, or
// less under an address-space limit (ulimit -v) or a control group's
// memory limit. The other half is left to the system and other programs.
uint64_t DefaultMemoryBudget();

// How many of `threads` the batch starts under an address-space limit
// (`addressSpaceBytes`, UINT64_MAX for none): each thread reserves address
// space for its stack and its own allocation arena, and a thread the system
// refuses would end the process. At least 1.
int ThreadsWithinAddressSpace(int threads, uint64_t addressSpaceBytes);

// Which files may be in work at once: at most `mostFiles`, whose estimated
// peaks together with the memory that idle workspaces hold (`Idle`) stay
// within `budgetBytes`; one file always may, however large, when no other
// is in work and no workspace is idle. Not synchronised: the batch keeps it
// under its lock.
class InFlightLimit {
 public:
  InFlightLimit(size_t mostFiles, uint64_t budgetBytes)
      : mostFiles_(mostFiles), budgetBytes_(budgetBytes) {}

  bool MayStart(uint64_t peakBytes) const;
  void Started(uint64_t peakBytes);
  void Finished(uint64_t peakBytes);
  // What the workspaces that wait for a file hold, all together.
  void Idle(uint64_t idleBytes) { idleBytes_ = idleBytes; }

  size_t files() const { return files_; }
  uint64_t bytes() const { return bytes_; }
  uint64_t idleBytes() const { return idleBytes_; }

 private:
  size_t mostFiles_;
  uint64_t budgetBytes_;
  size_t files_ = 0;
  uint64_t bytes_ = 0;
  uint64_t idleBytes_ = 0;
};

// How many of `files` a batch of `threads` threads runs at once: as many
// as threads, and more where the files do not divide into rounds of that
// many, so that every round is as full as the others. Each file's own work
// is mostly one thread's (reading, writing), so 16 files on 15 threads run
// in one round of 16, sharing the CPUs, rather than in a round of 15 and a
// round of one that leaves 14 CPUs idle. At most 2 x threads - 1; 1 for one
// thread.
size_t FilesPerRound(size_t files, int threads);

struct BatchSettings {
  int threads = 1;           // for the whole batch: files and the work within each
  size_t mostFiles = 1;      // files in work at once, at most
  uint64_t budgetBytes = 0;  // their estimated peaks together
};

// Told of each file's report as the file finishes, in the order the files
// finish, one at a time (under the batch's lock).
using FileFinished = std::function<void(size_t index, const FileReport& report)>;

// Runs work(i, workspace) for every i below `count`, each file as a task of one
// thread arena of `settings.threads` threads, or one per file of a round
// where `FilesPerRound` gives more (fewer under a tight address-space
// limit; the separation's own parallel loops run in it too, instead of
// adding threads), starting a file only when `InFlightLimit` lets it (at
// most `settings.mostFiles` and a round's files). Files start in input order;
// `finished` is given each report as soon as its file is done, whatever the
// earlier files are doing.
// Each file gets a workspace that no other file in work has, the one an
// earlier file left where there is one: so a file of the same size as the
// last one on it maps no new memory. Idle workspaces count against the
// budget and are emptied when a file would not fit otherwise, and a
// workspace is emptied before a file much smaller than what it holds.
// Returns the number of files that failed.
size_t RunBatch(size_t count, const BatchSettings& settings,
                const std::function<uint64_t(size_t)>& estimatedPeakBytes,
                const std::function<FileReport(size_t, SeparationWorkspace&)>& work,
                const FileFinished& finished);

}  // namespace highlights::app
