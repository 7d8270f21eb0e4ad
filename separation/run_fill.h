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
inline void FillRunBytes(uint8_t* plane, size_t planeSize, size_t start, size_t end,
                         uint8_t value) {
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

// Writes the three bytes of `samples` (first | second << 8 | third << 16)
// over every pixel start .. end - 1 of a plane of three bytes per pixel and
// pixelCount pixels. The bytes after the run that a wide store covers are
// read and written back unchanged.
inline void FillRunTriples(uint8_t* plane, size_t pixelCount, size_t start, size_t end,
                           uint32_t samples) {
#if defined(__SSE2__)
  // 16 bytes of the repeated triple; every store of five pixels starts it
  // afresh, fifteen bytes being five whole triples.
  constexpr uint64_t kThrice = 0x0001000001000001ull;  // copies at bytes 0, 3 and 6
  const uint64_t fromThird = samples >> 16 | (samples & 0xFFFF) << 8;  // bytes 8.. begin with the third
  const __m128i pattern = _mm_set_epi64x(static_cast<int64_t>(fromThird * kThrice),
                                         static_cast<int64_t>(samples * kThrice));
  for (; start < end && 3 * start + 16 <= 3 * pixelCount; start += 5) {
    const size_t pixels = end - start < 5 ? end - start : 5;
    const __m128i keep = LeadingOnes(3 * pixels);
    __m128i* at = reinterpret_cast<__m128i*>(plane + 3 * start);
    const __m128i old = _mm_loadu_si128(at);
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(keep, pattern), _mm_andnot_si128(keep, old)));
  }
#endif
  for (; start < end; ++start) {
    plane[3 * start] = static_cast<uint8_t>(samples);
    plane[3 * start + 1] = static_cast<uint8_t>(samples >> 8);
    plane[3 * start + 2] = static_cast<uint8_t>(samples >> 16);
  }
}
