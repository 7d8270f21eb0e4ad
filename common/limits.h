// The limits of the separation, and their words: the readers refuse a
// picture beyond them from its header, the runs and the library before
// any work.
#pragma once

#include <cstdint>

namespace highlights {

// The most clusters the ratio method's clustering opens; one more makes it
// fail (every highlight pixel is then taken as fully specular).
inline constexpr int32_t kMaxClusters = 100;

// The largest picture: each side at most kMaxPictureSide pixels, and the
// 3 x width x height bytes of its samples within 32 bits.
inline constexpr uint64_t kMaxPictureSide = 65535;

constexpr bool PictureSizeSupported(uint64_t width, uint64_t height) {
  return width <= kMaxPictureSide && height <= kMaxPictureSide &&
         3 * width * height <= UINT32_MAX;
}

inline constexpr const char* kTooLargeText =
    "image too large: width and height must be at most 65535 and 3 x width x height must fit in "
    "32 bits";

}  // namespace highlights
