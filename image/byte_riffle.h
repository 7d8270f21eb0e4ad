// The byte riffle: the building block of the register transposes.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

namespace highlights {

// One round of interleaving, byte by byte, the first half of `registers`
// with the second (register k with register k + count / 2). Seen as one
// array of 16 x count bytes, it moves the byte at position L to 2L mod
// (16 x count - 1), the last byte staying in place; repeated rounds
// multiply the position by powers of two, which is how the channel split
// and the block transpose put every byte where it belongs.
template <int kCount>
void RiffleBytes(__m128i (&registers)[kCount]) {
  static_assert(kCount % 2 == 0, "the registers pair up");
  __m128i interleaved[kCount];
  for (int k = 0; k < kCount / 2; ++k) {
    interleaved[2 * k] = _mm_unpacklo_epi8(registers[k], registers[k + kCount / 2]);
    interleaved[2 * k + 1] = _mm_unpackhi_epi8(registers[k], registers[k + kCount / 2]);
  }
  for (int r = 0; r < kCount; ++r) registers[r] = interleaved[r];
}

}  // namespace highlights
#endif
