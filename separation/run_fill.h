// Writing a run's value over its pixels in a few wide stores.
//
// The runs of a highlight list are short and of every length, so a loop per
// run mispredicts its end about once a run. These fills write a whole
// 16-byte window instead and let it reach past the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>

// 16 bytes of 0xFF then 16 zero bytes: loading 16 bytes from 16 - n gives
// a mask of n leading 0xFF bytes.
alignas(16) inline constexpr uint8_t kLeadingOnes[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline __m128i LeadingOnes(size_t count) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLeadingOnes + 16 - count));
}
#endif

// Writes `value` over plane[start .. end - 1] of a planeSize-byte plane, and
// may write 0 over up to 15 bytes after `end`: fit for a plane that is 0
// outside the runs, filled run after run in increasing order (a later run
// writes its own value over what an earlier fill set to 0).
inline void FillRunBytes(uint8_t* plane, [[maybe_unused]] size_t planeSize, size_t start,
                         size_t end, uint8_t value) {
#if defined(__SSE2__)
  const __m128i values = _mm_set1_epi8(static_cast<char>(value));
  if (end - start <= 16 && start + 16 <= planeSize) {  // most runs: one store
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + start),
                     _mm_and_si128(values, LeadingOnes(end - start)));
    return;
  }
  for (; start < end && start + 16 <= planeSize; start += 16) {
    const size_t count = end - start < 16 ? end - start : 16;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + start),
                     _mm_and_si128(values, LeadingOnes(count)));
  }
#endif
  if (start < end) std::memset(plane + start, value, end - start);
}

// Writes the diffuse samples of pixels start .. end - 1, all with the same
// input samples: each input sample less `specular`, or 0 below that. May
// write up to five pixels after `end` as copies of their input samples: fit
// for diffuse samples that equal the input outside the runs, filled run
// after run in increasing order.
inline void FillRunDiffuse(uint8_t* diffuseSamples, const uint8_t* inputSamples,
                           [[maybe_unused]] size_t pixelCount, size_t start, size_t end,
                           uint8_t specular) {
#if defined(__SSE2__)
  // Unsigned saturating subtraction is exactly max(sample - specular, 0).
  const __m128i subtrahend = _mm_set1_epi8(static_cast<char>(specular));
  if (end - start <= 5 && 3 * start + 16 <= 3 * pixelCount) {  // most runs: one store
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inputSamples + 3 * start));
    const __m128i out =
        _mm_subs_epu8(in, _mm_and_si128(subtrahend, LeadingOnes(3 * (end - start))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(diffuseSamples + 3 * start), out);
    return;
  }
  for (; start < end && 3 * start + 16 <= 3 * pixelCount; start += 5) {
    const size_t pixels = end - start < 5 ? end - start : 5;
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inputSamples + 3 * start));
    const __m128i out = _mm_subs_epu8(in, _mm_and_si128(subtrahend, LeadingOnes(3 * pixels)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(diffuseSamples + 3 * start), out);
  }
#endif
  for (; start < end; ++start) {
    for (size_t c = 0; c < 3; ++c) {
      const uint8_t sample = inputSamples[3 * start + c];
      diffuseSamples[3 * start + c] =
          sample > specular ? static_cast<uint8_t>(sample - specular) : 0;
    }
  }
}
