// What the batch tool shows while a batch runs: each file's report as the
// file finishes and, on a terminal, one status line below the reports.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/file_separation.h"

namespace highlights::app {

// The status line's text: "12/40 done, 1 failed, 3.2 s, about 7 s left"
// (no estimate before the first file is done, nor once all are).
std::string StatusText(size_t done, size_t failed, size_t total, double seconds);

// Prints the reports of a batch's files in the order they finish: a
// report's error text on standard error, then its line on standard output.
// With `statusLine`, one line below them says how far the batch is; it is
// drawn again every half second and whenever a file finishes, and cleared
// by End (or the destructor). `shownFlag`, when given, is 1 while the line
// stands, for the signal handler that clears it. One object serves the
// whole batch; Finished may be called from any thread.
class BatchProgress {
 public:
  BatchProgress(size_t total, bool statusLine, std::FILE* out = stdout, std::FILE* err = stderr,
                volatile std::sig_atomic_t* shownFlag = nullptr);
  ~BatchProgress();
  BatchProgress(const BatchProgress&) = delete;
  BatchProgress& operator=(const BatchProgress&) = delete;

  void Finished(size_t index, const FileReport& report);
  // Clears the status line and stops its redrawing; the inputs' indices of
  // the files that failed, in input order.
  std::vector<size_t> End();

  // Whether a status line belongs on `out`: a terminal that can clear a
  // line.
  static bool StatusLineFits(std::FILE* out);

 private:
  void DrawStatus();   // under the lock
  void ClearStatus();  // under the lock

  const size_t total_;
  const bool statusLine_;
  std::FILE* const out_;
  std::FILE* const err_;
  volatile std::sig_atomic_t* const shownFlag_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable ended_;
  bool ending_ = false;
  bool shown_ = false;  // a status line is on the screen
  size_t done_ = 0;
  std::vector<size_t> failed_;
  std::thread ticker_;  // redraws the status line; only with one
};

}  // namespace highlights::app
