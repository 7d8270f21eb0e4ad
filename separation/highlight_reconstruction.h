// Stage 5, reconstruction: the specular value and the diffuse samples of a
// highlight pixel from its cluster's ratio. Every other pixel keeps specular
// 0 and its input samples.
#pragma once

#include <cmath>
#include <cstdint>

namespace highlights {

// s = max - range x ratio, rounded half away from zero (trunc(s + 0.5) for
// s > 0, trunc(s - 0.5) otherwise) and clamped at 0. For s <= 0 the rounded
// value is never positive, so only s > 0 needs the rounding; s never exceeds
// the maximum, so the value fits a byte. `ratio` is finite and 0 or more
// (0 for every highlight pixel when the clustering failed).
inline uint8_t SpecularValue(uint8_t maximum, uint8_t range, double ratio) {
  const double s = maximum - range * ratio;
  if (!(s > 0)) return 0;
  return static_cast<uint8_t>(std::trunc(s + 0.5));
}

// An input sample less the specular value, clamped to 0.
inline uint8_t DiffuseSample(uint8_t sample, uint8_t specular) {
  return sample > specular ? static_cast<uint8_t>(sample - specular) : 0;
}

}  // namespace highlights
