#include "separation/pixel_statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "separation/byte_doubles.h"
#include "separation/byte_threshold.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Statistics of pixels begin .. end - 1, one at a time; returns the sum of
// their minima.
uint64_t StatisticsOfPixels(const uint8_t* inputSamples, size_t begin, size_t end,
                            uint8_t* minPlane, uint8_t* maxPlane, uint8_t* rangePlane) {
  uint64_t minSum = 0;
  for (size_t p = begin; p < end; ++p) {
    const uint8_t* rgb = inputSamples + 3 * p;
    const uint8_t mn = std::min(std::min(rgb[0], rgb[1]), rgb[2]);
    const uint8_t mx = std::max(std::max(rgb[0], rgb[1]), rgb[2]);
    minPlane[p] = mn;
    maxPlane[p] = mx;
    rangePlane[p] = static_cast<uint8_t>(mx - mn);
    minSum += mn;
  }
  return minSum;
}

#if defined(__SSE2__)

constexpr size_t kBlockPixels = 32;

__m128i Load16(const uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

void Store16(uint8_t* bytes, __m128i value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), value);
}

// Splits 32 interleaved pixels (96 bytes, six registers) into their channels.
// Interleaving register k with register k + 3 byte by byte (k = 0, 1, 2)
// moves the byte at position L of the 96 to position 2L mod 95; five rounds
// move it to 32L mod 95, which for L = 3p + c is p + 32c. Afterwards
// registers 0-1 hold the red samples of pixels 0-31, 2-3 green, 4-5 blue.
void SplitChannels(const uint8_t* samples, __m128i channels[6]) {
  for (int r = 0; r < 6; ++r) channels[r] = Load16(samples + 16 * r);
  for (int round = 0; round < 5; ++round) {
    __m128i interleaved[6];
    for (int k = 0; k < 3; ++k) {
      interleaved[2 * k] = _mm_unpacklo_epi8(channels[k], channels[k + 3]);
      interleaved[2 * k + 1] = _mm_unpackhi_epi8(channels[k], channels[k + 3]);
    }
    for (int r = 0; r < 6; ++r) channels[r] = interleaved[r];
  }
}

// Statistics of pixels 0 .. blockCount x 32 - 1, 16 at a time; returns the
// sum of their minima.
uint64_t StatisticsOfBlocks(const uint8_t* inputSamples, size_t blockCount, uint8_t* minPlane,
                            uint8_t* maxPlane, uint8_t* rangePlane) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;  // two 64-bit running sums
  for (size_t block = 0; block < blockCount; ++block) {
    const size_t first = block * kBlockPixels;
    __m128i channels[6];
    SplitChannels(inputSamples + 3 * first, channels);
    for (int half = 0; half < 2; ++half) {
      const __m128i red = channels[half], green = channels[2 + half], blue = channels[4 + half];
      const __m128i mn = _mm_min_epu8(_mm_min_epu8(red, green), blue);
      const __m128i mx = _mm_max_epu8(_mm_max_epu8(red, green), blue);
      const size_t p = first + 16 * static_cast<size_t>(half);
      Store16(minPlane + p, mn);
      Store16(maxPlane + p, mx);
      Store16(rangePlane + p, _mm_sub_epi8(mx, mn));
      sums = _mm_add_epi64(sums, _mm_sad_epu8(mn, zero));
    }
  }
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
  return lanes[0] + lanes[1];
}

#endif

// Writes the mask of pixels 0 .. pixelCount - 1 and the numbers of the
// highlight pixels (minimum above `threshold`) into `pixels`, increasing;
// returns how many there are.
size_t MarkHighlights(const uint8_t* minPlane, size_t pixelCount, int threshold,
                      uint8_t* maskPlane, uint32_t* pixels) {
  size_t count = 0;
  size_t p = 0;
#if defined(__SSE2__)
  if (threshold < 255) {
    // Bytes at or above `lowest` are highlights: max(mn, lowest) == mn.
    const __m128i lowest = _mm_set1_epi8(static_cast<char>(threshold + 1));
    const __m128i one = _mm_set1_epi8(1);
    for (; p + 16 <= pixelCount; p += 16) {
      const __m128i mn = Load16(minPlane + p);
      const __m128i above = _mm_cmpeq_epi8(_mm_max_epu8(mn, lowest), mn);
      Store16(maskPlane + p, _mm_and_si128(above, one));
      unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(above));
      if (bits == 0xFFFF) {  // inside a highlight: all sixteen
        for (uint32_t k = 0; k < 16; ++k) pixels[count + k] = static_cast<uint32_t>(p) + k;
        count += 16;
        continue;
      }
      for (; bits != 0; bits &= bits - 1) {
        pixels[count++] = static_cast<uint32_t>(p) + static_cast<uint32_t>(std::countr_zero(bits));
      }
    }
  }
#endif
  for (; p < pixelCount; ++p) {
    const bool highlight = minPlane[p] > threshold;
    maskPlane[p] = highlight ? 1 : 0;
    if (highlight) pixels[count++] = static_cast<uint32_t>(p);
  }
  return count;
}

#if defined(__SSE2__)

// The chromaticity points of pixels[0 .. count - 1], two pixels at a time in
// the two lanes of each operation. Every lane performs exactly the double
// operations of the one-pixel form: shift = meanMin - mn, a = sample + shift,
// total = a2 + (a1 + a0), c0 = a0 / total, c1 = a1 / total,
// c2 = (1 - c0) - c1. The smallest and largest of c0, c1, c2 are distinct or
// equal values, so the order of the comparisons cannot change them.
void ComputePoints(const uint8_t* inputSamples, const uint8_t* minPlane, double meanMin,
                   const uint32_t* pixels, size_t count, ChromaPoint* points,
                   ChromaBounds& bounds) {
  const __m128d mean = _mm_set1_pd(meanMin);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d infinity = _mm_set1_pd(HUGE_VAL);
  __m128d lowOfMin = infinity, highOfMin = _mm_sub_pd(_mm_setzero_pd(), infinity);
  __m128d lowOfMax = lowOfMin, highOfMax = highOfMin;
  __m128d notFinite = _mm_setzero_pd();  // x - x is +0 for finite x, NaN otherwise
  for (size_t i = 0; i < count; i += 2) {
    // An odd count computes its last pixel twice and stores it once.
    const size_t p = pixels[i];
    const size_t q = pixels[i + 1 < count ? i + 1 : i];
    const uint8_t* rgbP = inputSamples + 3 * p;
    const uint8_t* rgbQ = inputSamples + 3 * q;
    const __m128d shift = _mm_sub_pd(mean, PairOfBytes(minPlane[p], minPlane[q]));
    const __m128d a0 = _mm_add_pd(PairOfBytes(rgbP[0], rgbQ[0]), shift);
    const __m128d a1 = _mm_add_pd(PairOfBytes(rgbP[1], rgbQ[1]), shift);
    const __m128d a2 = _mm_add_pd(PairOfBytes(rgbP[2], rgbQ[2]), shift);
    const __m128d total = _mm_add_pd(a2, _mm_add_pd(a1, a0));
    const __m128d c0 = _mm_div_pd(a0, total);
    const __m128d c1 = _mm_div_pd(a1, total);
    const __m128d c2 = _mm_sub_pd(_mm_sub_pd(one, c0), c1);
    const __m128d low = _mm_min_pd(c2, _mm_min_pd(c1, c0));
    const __m128d high = _mm_max_pd(c2, _mm_max_pd(c1, c0));
    _mm_storeu_pd(&points[i].minChroma, _mm_unpacklo_pd(low, high));
    if (i + 1 < count) _mm_storeu_pd(&points[i + 1].minChroma, _mm_unpackhi_pd(low, high));
    lowOfMin = _mm_min_pd(lowOfMin, low);
    highOfMin = _mm_max_pd(highOfMin, low);
    lowOfMax = _mm_min_pd(lowOfMax, high);
    highOfMax = _mm_max_pd(highOfMax, high);
    notFinite = _mm_or_pd(notFinite, _mm_or_pd(_mm_sub_pd(low, low), _mm_sub_pd(high, high)));
  }
  const auto lane = [](__m128d v, int index) {
    return _mm_cvtsd_f64(index == 0 ? v : _mm_unpackhi_pd(v, v));
  };
  bounds = ChromaBounds{};
  if (count == 0) return;
  bounds.minChromaLow = std::min(lane(lowOfMin, 0), lane(lowOfMin, 1));
  bounds.minChromaHigh = std::max(lane(highOfMin, 0), lane(highOfMin, 1));
  bounds.maxChromaLow = std::min(lane(lowOfMax, 0), lane(lowOfMax, 1));
  bounds.maxChromaHigh = std::max(lane(highOfMax, 0), lane(highOfMax, 1));
  bounds.finite = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_castpd_si128(notFinite),
                                                   _mm_setzero_si128())) == 0xFFFF;
}

#else

// The chromaticity point of a highlight pixel with samples rgb and minimum mn.
ChromaPoint ChromaticityPoint(const uint8_t* rgb, uint8_t mn, double meanMin) {
  const double shift = meanMin - mn;
  const double a0 = rgb[0] + shift;
  const double a1 = rgb[1] + shift;
  const double a2 = rgb[2] + shift;
  const double total = a2 + (a1 + a0);
  const double c0 = a0 / total;
  const double c1 = a1 / total;
  const double c2 = (1.0 - c0) - c1;
  // The three are distinct or equal as values, so the order of the
  // comparisons cannot change which value comes out.
  return {std::min(std::min(c0, c1), c2), std::max(std::max(c0, c1), c2)};
}

// The chromaticity points of pixels[0 .. count - 1] and their box.
void ComputePoints(const uint8_t* inputSamples, const uint8_t* minPlane, double meanMin,
                   const uint32_t* pixels, size_t count, ChromaPoint* points,
                   ChromaBounds& bounds) {
  ChromaBoundsTracker tracker;
  for (size_t i = 0; i < count; ++i) {
    const size_t p = pixels[i];
    points[i] = ChromaticityPoint(inputSamples + 3 * p, minPlane[p], meanMin);
    tracker.Add(points[i]);
  }
  bounds = tracker.Bounds();
}

#endif

}  // namespace

double ComputePixelStatistics(const uint8_t* inputSamples, size_t pixelCount, uint8_t* minPlane,
                              uint8_t* maxPlane, uint8_t* rangePlane) {
  size_t done = 0;
  uint64_t minSum = 0;
#if defined(__SSE2__)
  const size_t blockCount = pixelCount / kBlockPixels;
  minSum += StatisticsOfBlocks(inputSamples, blockCount, minPlane, maxPlane, rangePlane);
  done = blockCount * kBlockPixels;
#endif
  minSum += StatisticsOfPixels(inputSamples, done, pixelCount, minPlane, maxPlane, rangePlane);
  // The sum of whole numbers of at most 255 each stays far below 2^53 for any
  // image the run accepts, so it is exact in a double as it is here: this is
  // the mean a running double sum gives, to the last bit. An empty image has
  // no highlight pixels; 0 keeps its mean finite.
  if (pixelCount == 0) return 0.0;
  return static_cast<double>(minSum) / static_cast<double>(pixelCount);
}

void ComputeHighlightChromaticity(const uint8_t* inputSamples, const uint8_t* minPlane,
                                  double meanMin, size_t pixelCount, uint8_t* maskPlane,
                                  HighlightList& highlights) {
  // A minimum lies above meanMin exactly when it lies above this byte.
  const int threshold = ByteThreshold(meanMin);
  highlights.count =
      MarkHighlights(minPlane, pixelCount, threshold, maskPlane, highlights.pixels);
  ComputePoints(inputSamples, minPlane, meanMin, highlights.pixels, highlights.count,
                highlights.points, highlights.bounds);
}
