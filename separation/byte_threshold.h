// Comparing whole-number samples with a double threshold as bytes.
#pragma once

#include <cmath>

namespace highlights {

// The largest whole number t in -1 .. 255 for which "byte > threshold" and
// "byte > t" agree for every byte value: floor(threshold) for thresholds in
// 0 .. 255, -1 below 0 (every byte is above), 255 from 255 on and for NaN
// (no byte is above). Lets the stages compare bytes instead of doubles.
inline int ByteThreshold(double threshold) {
  if (!(threshold < 255.0)) return 255;
  if (threshold < 0.0) return -1;
  return static_cast<int>(std::floor(threshold));
}

}  // namespace highlights
