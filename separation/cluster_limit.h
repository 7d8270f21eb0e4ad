// The most clusters a clustering may have; labels 1 .. kMaxClusters fit a byte.
#pragma once

#include <cstdint>

inline constexpr int32_t kMaxClusters = 100;
