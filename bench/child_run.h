// What the benchmarks that run whole programs share: waiting for a child
// process and taking its wall time and peak memory.
#pragma once

#include <sys/types.h>

#include <chrono>

struct ChildRun {
  bool ok = false;  // the child exited with status 0
  double seconds = 0.0;
  long peakKilobytes = 0;  // of the child, or of its largest descendant
};

// Waits for `child`, started at `start`: its wall time is from `start` to
// the end of the wait.
ChildRun WaitForChild(pid_t child, std::chrono::steady_clock::time_point start);
