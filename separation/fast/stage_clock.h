// The clock of PassStageTimes: each Mark adds the time since the last one
// to a stage. Without times to add to it reads no clock at all.
#pragma once

#include <chrono>

#include "separation/separation_pass.h"

namespace highlights::fast {

class StageClock {
 public:
  explicit StageClock(PassStageTimes* times) : times_(times) {
    if (times_ != nullptr) last_ = std::chrono::steady_clock::now();
  }

  void Mark(PassStageTimes::Stage stage) {
    if (times_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    times_->seconds[stage] += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

 private:
  PassStageTimes* times_;
  std::chrono::steady_clock::time_point last_{};
};

// Marks the end of a stage on `clock`, if there is one.
inline void MarkStage(StageClock* clock, PassStageTimes::Stage stage) {
  if (clock != nullptr) clock->Mark(stage);
}

}  // namespace highlights::fast
