// The gentle pass's kernels for AVX2 (built with -mavx2 -mno-fma): eight
// pixels' codes at a time in 32-bit lanes, four specular values at a time
// in doubles. Each lane computes exactly what the scalar twin computes for
// its pixel; the pixels a full vector does not cover go to the twin.
#include <immintrin.h>

#include "separation/gentle/colour_kernels.h"

namespace highlights::gentle {
namespace {

// The samples of eight pixels, one pixel a lane (red | green << 8 | blue
// << 16): two loads of 16 bytes that read nothing past the 24 bytes of the
// pixels, pixels 0 .. 3 at the start of the first, 4 .. 7 at the end of the
// second.
__m256i SamplesOfEight(const uint8_t* rgb) {
  const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(rgb + 8),
                                            reinterpret_cast<const __m128i*>(rgb));
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  return _mm256_shuffle_epi8(bytes, spread);
}

// 65536 / d rounded up, for d = 1 .. 255, as kReciprocals holds it: the
// float quotient is within 1 / (256 d) of the true one, which lies at least
// 1 / d from any integer it is not, so its ceiling is exact. (d = 0 gives a
// lane the code never uses.)
__m256i Reciprocals(__m256i d) {
  const __m256 quotient = _mm256_div_ps(_mm256_set1_ps(65536.0f), _mm256_cvtepi32_ps(d));
  return _mm256_cvtps_epi32(_mm256_ceil_ps(quotient));
}

// The codes of the eight pixels at rgb.
__m256i CodesOfEight(const uint8_t* rgb) {
  const __m256i bytes = _mm256_set1_epi32(0xff);
  const __m256i samples = SamplesOfEight(rgb);
  const __m256i r = _mm256_and_si256(samples, bytes);
  const __m256i g = _mm256_and_si256(_mm256_srli_epi32(samples, 8), bytes);
  const __m256i b = _mm256_and_si256(_mm256_srli_epi32(samples, 16), bytes);
  const __m256i mx = _mm256_max_epi32(r, _mm256_max_epi32(g, b));
  const __m256i mn = _mm256_min_epi32(r, _mm256_min_epi32(g, b));
  const __m256i range = _mm256_sub_epi32(mx, mn);

  // The hue as a position on [0, 6 range), chosen as the twin chooses: red
  // the largest first, then green.
  const __m256i sixRanges = _mm256_mullo_epi32(range, _mm256_set1_epi32(6));
  const __m256i twoRanges = _mm256_add_epi32(range, range);
  const __m256i gMinusB = _mm256_sub_epi32(g, b);
  const __m256i fromRed =
      _mm256_add_epi32(gMinusB, _mm256_and_si256(_mm256_cmpgt_epi32(b, g), sixRanges));
  const __m256i fromGreen = _mm256_add_epi32(twoRanges, _mm256_sub_epi32(b, r));
  const __m256i fromBlue =
      _mm256_add_epi32(_mm256_add_epi32(twoRanges, twoRanges), _mm256_sub_epi32(r, g));
  const __m256i redIsMax = _mm256_cmpeq_epi32(mx, r);
  const __m256i greenIsMax = _mm256_cmpeq_epi32(mx, g);
  __m256i position =
      _mm256_blendv_epi8(_mm256_blendv_epi8(fromBlue, fromGreen, greenIsMax), fromRed, redIsMax);
  // position >= 6 range, as 6 range > position is false.
  const __m256i wraps =
      _mm256_andnot_si256(_mm256_cmpgt_epi32(sixRanges, position), _mm256_set1_epi32(-1));
  position = _mm256_sub_epi32(position, _mm256_and_si256(wraps, sixRanges));

  const __m256i hueBin = _mm256_min_epi32(
      _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_slli_epi32(position, 3), Reciprocals(range)), 16),
      _mm256_set1_epi32(kHueBins - 1));
  const __m256i saturationBin = _mm256_min_epi32(
      _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_slli_epi32(range, 6), Reciprocals(mx)), 16),
      _mm256_set1_epi32(kSaturationBins - 1));
  static_assert(kSaturationBins == 64);
  __m256i cell = _mm256_add_epi32(_mm256_slli_epi32(hueBin, 6), saturationBin);
  // A pixel without range has no hue: cell 0, as the twin gives it.
  cell = _mm256_andnot_si256(_mm256_cmpeq_epi32(range, _mm256_setzero_si256()), cell);

  const __m256i clipped = _mm256_and_si256(_mm256_cmpeq_epi32(mx, bytes),
                                           _mm256_set1_epi32(static_cast<int>(kCodeClipped)));
  return _mm256_or_si256(_mm256_or_si256(cell, _mm256_slli_epi32(mn, kCodeMinimumShift)),
                         _mm256_or_si256(_mm256_slli_epi32(range, kCodeRangeShift), clipped));
}

void Codes(const uint8_t* rgb, size_t count, uint32_t* codes) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + i), CodesOfEight(rgb + 3 * i));
  }
  kScalarColourKernels.codes(rgb + 3 * i, count - i, codes + i);
}

void Words(const uint32_t* codes, size_t count, int minRange, uint64_t* words) {
  const __m256i bytes = _mm256_set1_epi32(0xff);
  const __m256i belowRange = _mm256_set1_epi32(minRange - 1);
  const __m256i clippedBit = _mm256_set1_epi32(static_cast<int>(kCodeClipped));
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i code = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + i));
    const __m256i range = _mm256_and_si256(_mm256_srli_epi32(code, kCodeRangeShift), bytes);
    const __m256i counted =
        _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_and_si256(code, clippedBit), clippedBit),
                            _mm256_cmpgt_epi32(range, belowRange));
    // The low half of a word: 1 | minimum << 16; the high half: range << 8.
    const __m256i low = _mm256_and_si256(
        counted, _mm256_or_si256(
                     _mm256_set1_epi32(1),
                     _mm256_slli_epi32(
                         _mm256_and_si256(_mm256_srli_epi32(code, kCodeMinimumShift), bytes), 16)));
    const __m256i high = _mm256_and_si256(counted, _mm256_slli_epi32(range, 8));
    // Interleaved per 128-bit lane: words 0, 1, 4, 5 and 2, 3, 6, 7.
    const __m256i first = _mm256_unpacklo_epi32(low, high);
    const __m256i second = _mm256_unpackhi_epi32(low, high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + i),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + i + 4),
                        _mm256_permute2x128_si256(first, second, 0x31));
  }
  kScalarColourKernels.words(codes + i, count - i, minRange, words + i);
}

void Specular(const uint32_t* codes, size_t count, const SpecularTables& tables, uint16_t* packed) {
  const __m128i bytes = _mm_set1_epi32(0xff);
  const __m128i minRange = _mm_set1_epi32(tables.minRange);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i code = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i));
    const __m128i minimum = _mm_and_si128(_mm_srli_epi32(code, kCodeMinimumShift), bytes);
    const __m128i range = _mm_and_si128(_mm_srli_epi32(code, kCodeRangeShift), bytes);
    const __m256d minimumD = _mm256_cvtepi32_pd(minimum);
    // Each pixel's (shade, threshold) pair, pixels 0 and 2 in one vector,
    // 1 and 3 in the other, then shades and thresholds apart.
    auto pair = [&](int k) { return _mm_load_pd(&tables.cells[CodeCell(codes[i + k])].shade); };
    const __m256d even = _mm256_set_m128d(pair(2), pair(0));
    const __m256d odd = _mm256_set_m128d(pair(3), pair(1));
    const __m256d shade = _mm256_unpacklo_pd(even, odd);
    const __m256d threshold = _mm256_unpackhi_pd(even, odd);
    const __m256d s = _mm256_sub_pd(minimumD, _mm256_mul_pd(_mm256_cvtepi32_pd(range), shade));
    // s >= threshold (false for a NaN, as in the twin), and range >= minRange.
    const __m256d clearD = _mm256_cmp_pd(s, threshold, _CMP_GE_OQ);
    const __m128i clear = _mm_cmpeq_epi32(
        _mm256_cvtpd_epi32(_mm256_and_pd(clearD, _mm256_set1_pd(1.0))), _mm_set1_epi32(1));
    const __m128i shows = _mm_andnot_si128(_mm_cmpgt_epi32(minRange, range), clear);
    const __m128i value = _mm256_cvttpd_epi32(_mm256_min_pd(
        _mm256_round_pd(_mm256_add_pd(s, _mm256_set1_pd(0.5)), _MM_FROUND_TO_NEG_INF), minimumD));
    // Where no value counts the threshold may be infinite: masked before
    // the conversion.
    const __m128i least = _mm256_cvttpd_epi32(
        _mm256_and_pd(_mm256_round_pd(threshold, _MM_FROUND_TO_POS_INF), clearD));
    const __m128i result = _mm_and_si128(_mm_or_si128(value, _mm_slli_epi32(least, 8)), shows);
    const __m128i narrow = _mm_packus_epi32(result, result);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(packed + i), narrow);
  }
  kScalarColourKernels.specular(codes + i, count - i, tables, packed + i);
}

}  // namespace

extern const ColourKernels kAvx2ColourKernels;
const ColourKernels kAvx2ColourKernels{"avx2", Codes, Words, Specular};

}  // namespace highlights::gentle
