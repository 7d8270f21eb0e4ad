// The size of the benchmarks' pictures: 12 Mpixel, a camera's photograph.
#pragma once

inline constexpr int kPictureWidth = 4000;
inline constexpr int kPictureHeight = 3000;
