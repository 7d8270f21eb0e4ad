// Splitting interleaved red, green, blue bytes into one register per channel.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

#include "image/byte_riffle.h"

// Pixels split at a time.
inline constexpr size_t kSplitPixels = 32;

// Splits the bytes of 32 interleaved pixels (96 bytes, six registers) into
// their channels, in place. Interleaving register k with register k + 3 byte
// by byte (k = 0, 1, 2) moves the byte at position L of the 96 to position
// 2L mod 95; five rounds move it to 32L mod 95, which for L = 3p + c is
// p + 32c. Afterwards registers 0-1 hold channel 0 of pixels 0-31, 2-3
// channel 1, 4-5 channel 2.
inline void SplitRegisters(__m128i (&channels)[6]) {
  for (int round = 0; round < 5; ++round) highlights::RiffleBytes(channels);
}

// Loads 32 interleaved pixels and splits them: registers 0-1 red, 2-3 green,
// 4-5 blue.
inline void SplitChannels(const uint8_t* samples, __m128i (&channels)[6]) {
  for (int r = 0; r < 6; ++r) {
    channels[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 16 * r));
  }
  SplitRegisters(channels);
}
#endif
