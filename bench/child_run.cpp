/*
 * Reaps a child with wait4, which gives its exit status and resource usage together; a failed wait
 * returns the defaults, with ok false.
 */
#include "bench/child_run.h"

#include <sys/resource.h>
#include <sys/wait.h>

ChildRun WaitForChild(pid_t child, std::chrono::steady_clock::time_point start) {
  ChildRun run;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakKilobytes = usage.ru_maxrss;
  return run;
}
