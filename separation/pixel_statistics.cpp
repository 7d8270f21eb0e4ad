#include "separation/pixel_statistics.h"

#include <algorithm>

#include "separation/rgb_split.h"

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

void Store16(uint8_t* bytes, __m128i value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), value);
}

// Statistics of pixels 0 .. blockCount x 32 - 1, 16 at a time; returns the
// sum of their minima.
uint64_t StatisticsOfBlocks(const uint8_t* inputSamples, size_t blockCount, uint8_t* minPlane,
                            uint8_t* maxPlane, uint8_t* rangePlane) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;  // two 64-bit running sums
  for (size_t block = 0; block < blockCount; ++block) {
    const size_t first = block * kSplitPixels;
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

}  // namespace

double ComputePixelStatistics(const uint8_t* inputSamples, size_t pixelCount, uint8_t* minPlane,
                              uint8_t* maxPlane, uint8_t* rangePlane) {
  size_t done = 0;
  uint64_t minSum = 0;
#if defined(__SSE2__)
  const size_t blockCount = pixelCount / kSplitPixels;
  minSum += StatisticsOfBlocks(inputSamples, blockCount, minPlane, maxPlane, rangePlane);
  done = blockCount * kSplitPixels;
#endif
  minSum += StatisticsOfPixels(inputSamples, done, pixelCount, minPlane, maxPlane, rangePlane);
  // The sum of whole numbers of at most 255 each stays far below 2^53 for any
  // image the run accepts, so it is exact in a double as it is here: this is
  // the mean a running double sum gives, to the last bit. An empty image has
  // no highlight pixels; 0 keeps its mean finite.
  if (pixelCount == 0) return 0.0;
  return static_cast<double>(minSum) / static_cast<double>(pixelCount);
}
