// Bytes as doubles, two at a time, for the vectorised stages.
#pragma once

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Every byte value as a double: one load instead of a conversion, and two
// loads fill both lanes of a vector without shuffles. The values are exact.
inline constexpr std::array<double, 256> kByteAsDouble = [] {
  std::array<double, 256> values{};
  for (int i = 0; i < 256; ++i) values[i] = i;
  return values;
}();

#if defined(__SSE2__)
// Two bytes as the two lanes of a double vector, the first in lane 0.
inline __m128d PairOfBytes(uint8_t first, uint8_t second) {
  return _mm_loadh_pd(_mm_load_sd(&kByteAsDouble[first]), &kByteAsDouble[second]);
}

// Two doubles from a table as the lanes of a vector, the first in lane 0.
inline __m128d PairOfDoubles(const double* first, const double* second) {
  return _mm_loadh_pd(_mm_load_sd(first), second);
}
#endif
