// Inputs and runs of the separation pass shared by its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "separation/separation_workspace.h"

namespace fixtures {

// A row-major layer (top row first, `channels` samples a pixel) in the
// separation's column-major pixel order.
std::vector<uint8_t> ToColumnMajor(int width, int height, int channels,
                                   const std::vector<uint8_t>& rowMajor);

// Fast passes over column-major red, green, blue samples, as the run makes
// them: the outputs reset, then RunSeparationPass. One workspace serves every
// pass, which also shows that a pass leaves nothing behind for the next.
class FastSeparator {
 public:
  FastSeparator(const std::vector<uint8_t>& inputSamples, int32_t width, int32_t height);
  bool ready() const { return ready_; }
  // Returns the cluster count.
  int32_t Run(double percentile, double clusterThreshold);
  const SeparationWorkspace& workspace() const { return workspace_; }
  SeparationWorkspace& workspace() { return workspace_; }

 private:
  SeparationWorkspace workspace_;
  bool ready_ = false;
};

// Deterministic pseudo-random numbers; the generator's sequence is fixed by
// the standard, unlike the library's distributions.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  uint32_t Below(uint32_t bound) { return Next() % bound; }
  uint8_t Byte() { return static_cast<uint8_t>(Next() >> 24); }

 private:
  uint32_t state_;
};

}  // namespace fixtures
