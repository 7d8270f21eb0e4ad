#include "app/batch_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace highlights::app {
namespace {

// "3.2 s" below ten seconds, "75 s" from ten on.
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 10 ? "%.1f s" : "%.0f s", seconds);
  return text;
}

}  // namespace

std::string StatusText(size_t done, size_t failed, size_t total, double seconds) {
  char counts[96];
  std::snprintf(counts, sizeof counts, "%zu/%zu done, %zu failed, ", done, total, failed);
  std::string text = counts + Seconds(seconds);
  if (done > 0 && done < total) {
    // As long again per file as the files so far took on average.
    const double left = seconds / static_cast<double>(done) * static_cast<double>(total - done);
    text += ", about " + Seconds(left) + " left";
  }
  return text;
}

bool BatchProgress::StatusLineFits(std::FILE* out) {
  const char* terminal = std::getenv("TERM");
  return isatty(fileno(out)) == 1 && terminal != nullptr && std::strcmp(terminal, "dumb") != 0;
}

BatchProgress::BatchProgress(size_t total, bool statusLine, std::FILE* out, std::FILE* err,
                             volatile std::sig_atomic_t* shownFlag)
    : total_(total), statusLine_(statusLine), out_(out), err_(err), shownFlag_(shownFlag) {
  if (!statusLine_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    DrawStatus();  // before any file can finish
  }
  ticker_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ended_.wait_for(lock, std::chrono::milliseconds(500), [this] { return ending_; })) {
      DrawStatus();
    }
  });
}

BatchProgress::~BatchProgress() { End(); }

void BatchProgress::Finished(size_t index, const FileReport& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearStatus();
  ++done_;
  if (!report.separated) failed_.push_back(index);
  std::fputs(report.errorText.c_str(), err_);
  std::fflush(err_);
  if (!report.outputText.empty()) std::fputs(report.outputText.c_str(), out_);
  DrawStatus();
  std::fflush(out_);
}

std::vector<size_t> BatchProgress::End() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    ClearStatus();
    std::fflush(out_);
  }
  ended_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<size_t> failed = failed_;
  std::sort(failed.begin(), failed.end());
  return failed;
}

void BatchProgress::DrawStatus() {
  if (!statusLine_ || ending_) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Back to the line's start and the rest of it cleared: the line is drawn
  // over itself, the cursor left at its end.
  // Flagged before it is drawn, and unflagged once cleared: a signal at
  // any moment clears what may stand.
  if (shownFlag_ != nullptr) *shownFlag_ = 1;
  std::fprintf(out_, "\r\033[K%s", StatusText(done_, failed_.size(), total_, seconds).c_str());
  std::fflush(out_);
  shown_ = true;
}

void BatchProgress::ClearStatus() {
  if (!shown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  if (shownFlag_ != nullptr) *shownFlag_ = 0;
  shown_ = false;
}

}  // namespace highlights::app
