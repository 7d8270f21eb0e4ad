#include "separation/highlight_reconstruction.h"

#include <algorithm>

#include "separation/byte_doubles.h"

namespace {

// Rounding half away from zero gives nothing above 0 for any s below 0.5,
// so only a positive s needs rounding, and there trunc(s + 0.5) is the
// conversion to int. Every s at or below 0 (a fallback ratio can make s as
// low as -6.5e14) gives 0 without being converted. s never exceeds the
// maximum sample; the clamp at 255 only keeps the conversion defined for
// ratios outside the contract.
int SpecularValue(uint8_t maximum, uint8_t range, double ratio) {
  const double s = maximum - range * ratio;
  if (!(s > 0)) return 0;
  return static_cast<int>(std::min(s, 255.0) + 0.5);
}

uint8_t ClampToByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

void WritePixel(size_t p, int specular, const uint8_t* inputSamples, uint8_t* specularPlane,
                uint8_t* diffuseSamples) {
  specularPlane[p] = static_cast<uint8_t>(specular);
  const uint8_t* in = inputSamples + 3 * p;
  uint8_t* out = diffuseSamples + 3 * p;
  out[0] = ClampToByte(in[0] - specular);
  out[1] = ClampToByte(in[1] - specular);
  out[2] = ClampToByte(in[2] - specular);
}

#if defined(__SSE2__)
// SpecularValue of two pixels, one in each lane, by the same operations:
// s = max - range x ratio; where s > 0, trunc(min(s, 255) + 0.5), else 0.
// Lanes whose s is not above 0 may convert to anything; the mask clears them.
void SpecularValues(__m128d maximum, __m128d range, __m128d ratio, int values[2]) {
  const __m128d s = _mm_sub_pd(maximum, _mm_mul_pd(range, ratio));
  const __m128d positive = _mm_cmpgt_pd(s, _mm_setzero_pd());
  const __m128d rounded = _mm_add_pd(_mm_min_pd(s, _mm_set1_pd(255.0)), _mm_set1_pd(0.5));
  const __m128i truncated = _mm_cvttpd_epi32(rounded);  // lanes 0 and 1
  const __m128i kept = _mm_and_si128(truncated, _mm_shuffle_epi32(_mm_castpd_si128(positive),
                                                                  _MM_SHUFFLE(3, 3, 2, 0)));
  values[0] = _mm_cvtsi128_si32(kept);
  values[1] = _mm_cvtsi128_si32(_mm_srli_si128(kept, 4));
}
#endif

}  // namespace

void ReconstructHighlights(const HighlightList& highlights, const double* clusterRatios,
                           const uint8_t* inputSamples, const uint8_t* maxPlane,
                           const uint8_t* rangePlane, uint8_t* specularPlane,
                           uint8_t* diffuseSamples) {
  // Locals, not fields: the byte stores below could alias the fields.
  const size_t count = highlights.count;
  const uint32_t* const pixels = highlights.pixels;
  const uint8_t* const labels = highlights.labels;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 2 <= count; i += 2) {
    const size_t p = pixels[i];
    const size_t q = pixels[i + 1];
    int specular[2];
    SpecularValues(PairOfBytes(maxPlane[p], maxPlane[q]), PairOfBytes(rangePlane[p], rangePlane[q]),
                   PairOfDoubles(&clusterRatios[labels[i]], &clusterRatios[labels[i + 1]]),
                   specular);
    WritePixel(p, specular[0], inputSamples, specularPlane, diffuseSamples);
    WritePixel(q, specular[1], inputSamples, specularPlane, diffuseSamples);
  }
#endif
  for (; i < count; ++i) {
    const size_t p = pixels[i];
    WritePixel(p, SpecularValue(maxPlane[p], rangePlane[p], clusterRatios[labels[i]]),
               inputSamples, specularPlane, diffuseSamples);
  }
}
