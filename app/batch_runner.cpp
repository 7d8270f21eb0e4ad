#include "app/batch_runner.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "separation/parallel.h"

namespace highlights::app {
namespace {

constexpr uint64_t kUnlimited = UINT64_MAX;

uint64_t PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageBytes = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageBytes <= 0) return kUnlimited;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes);
}

uint64_t AddressSpaceLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  return limit.rlim_cur;
}

// The memory limit of the process's control group (version 2), where it
// has one: "0::/path" in /proc/self/cgroup names the group.
uint64_t ControlGroupLimit() {
  std::ifstream groups("/proc/self/cgroup");
  std::string entry;
  while (std::getline(groups, entry)) {
    if (entry.rfind("0::", 0) != 0) continue;
    std::ifstream limitFile("/sys/fs/cgroup" + entry.substr(3) + "/memory.max");
    uint64_t limit = 0;
    if (limitFile >> limit) return limit;  // "max" reads as no number: no limit
  }
  return kUnlimited;
}

// One batch in progress. Everything but the work itself happens under the
// lock: starting files and handing on the reports of files done.
class Batch {
 public:
  Batch(size_t count, const BatchSettings& settings,
        const std::function<uint64_t(size_t)>& estimatedPeakBytes,
        const std::function<FileReport(size_t, SeparationWorkspace&)>& work,
        const FileFinished& finished)
      : estimatedPeakBytes_(estimatedPeakBytes),
        work_(work),
        finished_(finished),
        limit_(std::max<size_t>(settings.mostFiles, 1), settings.budgetBytes),
        count_(count) {}

  size_t Run() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      StartWhatFits();
    }
    group_.wait();
    // Every file's last step was under the lock: taking it once more orders
    // all of their work before the batch's end.
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }

 private:
  void StartWhatFits() {
    while (nextToStart_ < count_) {
      if (!nextPeakBytes_) nextPeakBytes_ = estimatedPeakBytes_(nextToStart_);
      if (!limit_.MayStart(*nextPeakBytes_)) {
        if (limit_.idleBytes() == 0) return;
        EmptyIdleWorkspaces();  // the memory goes to the files
        if (!limit_.MayStart(*nextPeakBytes_)) return;
      }
      const size_t index = nextToStart_++;
      const uint64_t peakBytes = *nextPeakBytes_;
      nextPeakBytes_.reset();
      limit_.Started(peakBytes);
      group_.run([this, index, peakBytes] {
        edges_.EnterBody();
        RunFile(index, peakBytes);
        edges_.LeaveBody();
      });
    }
  }

  // The last workspace that came back, or a new one. Its memory counts
  // from now on within the file's own estimate, which covers everything a
  // run holds; what it holds for a picture much larger than the file's
  // estimate says is released first.
  SeparationWorkspace* TakeWorkspace(uint64_t peakBytes) {
    if (idle_.empty()) {
      workspaces_.push_back(std::make_unique<SeparationWorkspace>());
      return workspaces_.back().get();
    }
    SeparationWorkspace* workspace = idle_.back();
    idle_.pop_back();
    idleBytes_ -= workspace->HeldBytes();
    if (workspace->HeldBytes() > 2 * peakBytes) workspace->Clear();
    limit_.Idle(idleBytes_);
    return workspace;
  }

  void EmptyIdleWorkspaces() {
    for (SeparationWorkspace* workspace : idle_) workspace->Clear();
    idleBytes_ = 0;
    limit_.Idle(0);
  }

  void RunFile(size_t index, uint64_t peakBytes) {
    // Taken under the lock that the last file to use it gave it back under.
    // Until then its memory still counts as idle, which only makes the
    // starts meanwhile more careful.
    SeparationWorkspace* workspace = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workspace = TakeWorkspace(peakBytes);
    }
    FileReport report;
    // Isolated: a thread waiting inside this file's parallel loops takes
    // no other file's work meanwhile, so no file holds up another.
    tbb::this_task_arena::isolate([&] { report = work_(index, *workspace); });
    std::lock_guard<std::mutex> lock(mutex_);
    limit_.Finished(peakBytes);
    idle_.push_back(workspace);
    idleBytes_ += workspace->HeldBytes();
    limit_.Idle(idleBytes_);
    if (!report.separated) ++failures_;
    finished_(index, report);
    StartWhatFits();
  }

  const std::function<uint64_t(size_t)>& estimatedPeakBytes_;
  const std::function<FileReport(size_t, SeparationWorkspace&)>& work_;
  const FileFinished& finished_;
  std::mutex mutex_;
  // Workspaces: one for each file in work at once, kept to the end.
  std::vector<std::unique_ptr<SeparationWorkspace>> workspaces_;
  std::vector<SeparationWorkspace*> idle_;  // those no file has
  uint64_t idleBytes_ = 0;
  tbb::task_group group_;
  InFlightLimit limit_;
  size_t count_;
  size_t nextToStart_ = 0;
  std::optional<uint64_t> nextPeakBytes_;
  size_t failures_ = 0;
  // Made last: everything above is made before any file's task runs, which
  // oneTBB orders and ThreadSanitizer is told.
  ForkJoinEdges edges_;
};

}  // namespace

uint64_t DefaultMemoryBudget() {
  const uint64_t usable = std::min({PhysicalMemory(), AddressSpaceLimit(), ControlGroupLimit()});
  return usable == kUnlimited ? kUnlimited : usable / 2;
}

int ThreadsWithinAddressSpace(int threads, uint64_t addressSpaceBytes) {
  // A thread's stack and its allocation arena (64 MB of address space each,
  // most of it never touched), with room to spare: half the limit is left
  // to the pictures.
  constexpr uint64_t kBytesPerThread = uint64_t{128} << 20;
  const uint64_t extraThreads = addressSpaceBytes / 2 / kBytesPerThread;
  return static_cast<int>(std::min<uint64_t>(std::max(threads, 1), 1 + extraThreads));
}

bool InFlightLimit::MayStart(uint64_t peakBytes) const {
  if (files_ == 0 && idleBytes_ == 0) return true;
  const uint64_t held = bytes_ + idleBytes_;
  return files_ < mostFiles_ && held >= bytes_ && peakBytes <= budgetBytes_ &&
         held <= budgetBytes_ - peakBytes;
}

void InFlightLimit::Started(uint64_t peakBytes) {
  ++files_;
  bytes_ += peakBytes;
}

void InFlightLimit::Finished(uint64_t peakBytes) {
  --files_;
  bytes_ -= peakBytes;
}

size_t FilesPerRound(size_t files, int threads) {
  const size_t perRound = static_cast<size_t>(std::max(threads, 1));
  const size_t rounds = files / perRound;
  if (rounds == 0) return perRound;
  return (files + rounds - 1) / rounds;
}

size_t RunBatch(size_t count, const BatchSettings& settings,
                const std::function<uint64_t(size_t)>& estimatedPeakBytes,
                const std::function<FileReport(size_t, SeparationWorkspace&)>& work,
                const FileFinished& finished) {
  const size_t filesAtOnce = std::min(settings.mostFiles, FilesPerRound(count, settings.threads));
  // Each file in work holds a thread of the arena from its start to its
  // end, so the arena has one for each; the separation's parallel loops
  // take part of the same threads.
  const int threads = ThreadsWithinAddressSpace(
      std::max(settings.threads, static_cast<int>(std::min<size_t>(filesAtOnce, INT32_MAX))),
      AddressSpaceLimit());
  BatchSettings within = settings;
  within.threads = threads;
  within.mostFiles = std::min(filesAtOnce, static_cast<size_t>(threads));
  // Every thread of the process, the separation's included, comes from
  // this one limit.
  tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism,
                                  static_cast<size_t>(threads));
  tbb::task_arena arena(threads);
  return arena.execute([&] {
    Batch batch(count, within, estimatedPeakBytes, work, finished);
    return batch.Run();
  });
}

}  // namespace highlights::app
