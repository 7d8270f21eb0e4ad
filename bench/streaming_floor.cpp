/*
 * Computes the four planes in one forward pass, 32 pixels at a time with SSE2. A scalar loop with
 * the same results takes the pixels left over, or all of them without SSE2.
 */
#include "bench/streaming_floor.h"

#include <algorithm>

#include "bench/rgb_split.h"

namespace {

void FloorOfPixels(const uint8_t* in, size_t begin, size_t end, uint8_t* minPlane,
                   uint8_t* maxPlane, uint8_t* rangePlane, uint8_t* maskPlane) {
  for (size_t p = begin; p < end; ++p) {
    const uint8_t* rgb = in + 3 * p;
    const uint8_t mn = std::min(std::min(rgb[0], rgb[1]), rgb[2]);
    const uint8_t mx = std::max(std::max(rgb[0], rgb[1]), rgb[2]);
    minPlane[p] = mn;
    maxPlane[p] = mx;
    rangePlane[p] = static_cast<uint8_t>(mx - mn);
    maskPlane[p] = mn > 127 ? 1 : 0;
  }
}

}  // namespace

void StreamingFloor(const uint8_t* inputSamples, size_t pixelCount, uint8_t* minPlane,
                    uint8_t* maxPlane, uint8_t* rangePlane, uint8_t* maskPlane) {
  size_t done = 0;
#if defined(__SSE2__)
  const __m128i above = _mm_set1_epi8(static_cast<char>(128));
  const __m128i one = _mm_set1_epi8(1);
  // Only full blocks are loaded, so nothing past the 3N input bytes is read: of 70 pixels, 64 go
  // through here and 6 are left.
  for (; done + kSplitPixels <= pixelCount; done += kSplitPixels) {
    __m128i channels[6];
    SplitChannels(inputSamples + 3 * done, channels);
    // Each channel fills two registers; half 0 holds pixels 0-15 of the block, half 1 pixels
    // 16-31.
    for (int half = 0; half < 2; ++half) {
      const __m128i mn =
          _mm_min_epu8(_mm_min_epu8(channels[half], channels[2 + half]), channels[4 + half]);
      const __m128i mx =
          _mm_max_epu8(_mm_max_epu8(channels[half], channels[2 + half]), channels[4 + half]);
      // SSE2 compares bytes only as signed, so mn > 127 is tested as max(mn, 128) == mn: 128
      // passes, 127 becomes 128 and fails. The AND turns the comparison's 255 into 1.
      const __m128i mask = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(mn, above), mn), one);
      const size_t p = done + 16 * static_cast<size_t>(half);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(minPlane + p), mn);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(maxPlane + p), mx);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rangePlane + p), _mm_sub_epi8(mx, mn));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(maskPlane + p), mask);
    }
  }
#endif
  FloorOfPixels(inputSamples, done, pixelCount, minPlane, maxPlane, rangePlane, maskPlane);
}
