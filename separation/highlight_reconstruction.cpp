#include "separation/highlight_reconstruction.h"

#include <algorithm>

#include "separation/byte_doubles.h"
#include "separation/prefetch.h"
#include "separation/ratio_order.h"
#include "separation/run_fill.h"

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

#if defined(__SSE2__)
// SpecularValue of two pixels, one in each lane, by the same operations:
// s = max - range x ratio; where s > 0, trunc(min(s, 255) + 0.5), else 0.
// Lanes whose s is not above 0 may convert to anything; the mask clears them.
inline void SpecularValues(__m128d maximum, __m128d range, __m128d ratio, int values[2]) {
  const __m128d s = _mm_sub_pd(maximum, _mm_mul_pd(range, ratio));
  const __m128d positive = _mm_cmpgt_pd(s, _mm_setzero_pd());
  const __m128d rounded = _mm_add_pd(_mm_min_pd(s, _mm_set1_pd(255.0)), _mm_set1_pd(0.5));
  const __m128i truncated = _mm_cvttpd_epi32(rounded);  // lanes 0 and 1
  const __m128i kept = _mm_and_si128(
      truncated, _mm_shuffle_epi32(_mm_castpd_si128(positive), _MM_SHUFFLE(3, 3, 2, 0)));
  values[0] = _mm_cvtsi128_si32(kept);
  values[1] = _mm_cvtsi128_si32(_mm_srli_si128(kept, 4));
}
#endif

// How many runs ahead the memory of a run is asked for.
constexpr size_t kPrefetchRuns = 64;

// The specular value of every colour, with the ratio of its cluster.
void ComputeColourSpecular(const HighlightList& highlights, const double* clusterRatios,
                           uint8_t* colourSpecular) {
  const size_t colourCount = highlights.colourCount;
  const uint16_t* const pairs = highlights.pairs;
  const uint8_t* const labels = highlights.labels;
  size_t c = 0;
#if defined(__SSE2__)
  for (; c + 2 <= colourCount; c += 2) {
    int specular[2];
    SpecularValues(PairOfBytes(Maximum(pairs[c]), Maximum(pairs[c + 1])),
                   PairOfBytes(Range(pairs[c]), Range(pairs[c + 1])),
                   PairOfDoubles(&clusterRatios[labels[c]], &clusterRatios[labels[c + 1]]),
                   specular);
    colourSpecular[c] = static_cast<uint8_t>(specular[0]);
    colourSpecular[c + 1] = static_cast<uint8_t>(specular[1]);
  }
#endif
  for (; c < colourCount; ++c) {
    colourSpecular[c] = static_cast<uint8_t>(
        SpecularValue(Maximum(pairs[c]), Range(pairs[c]), clusterRatios[labels[c]]));
  }
}

// Writes one run's pixels: specular values and diffuse samples, and labels
// when a label plane is given. Kept out of the loop over the runs, which
// handles the common short runs itself with fewer values in registers.
[[gnu::noinline]] void WriteRun(size_t start, size_t end, uint8_t specular, uint8_t label,
                                const uint8_t* inputSamples, size_t pixelCount,
                                uint8_t* specularPlane, uint8_t* diffuseSamples,
                                uint8_t* labelPlane) {
  FillRunBytes(specularPlane, pixelCount, start, end, specular);
  FillRunDiffuse(diffuseSamples, inputSamples, pixelCount, start, end, specular);
  if (labelPlane != nullptr) FillRunBytes(labelPlane, pixelCount, start, end, label);
}

// Writes the runs' pixels: specular values and diffuse samples, and their
// labels when a label plane is given.
template <bool kWithLabels>
void WriteRuns(const HighlightList& highlights, const uint8_t* inputSamples, size_t pixelCount,
               uint8_t* specularPlane, uint8_t* diffuseSamples, const uint8_t* colourSpecular,
               uint8_t* labelPlane) {
  // Locals, not fields: the byte stores below could alias the fields.
  const size_t runCount = highlights.runCount;
  const uint32_t* const starts = highlights.runStarts;
  const uint32_t* const ends = highlights.runEnds;
  const uint32_t* const colours = highlights.runColours;
  const uint8_t* const labels = highlights.labels;
  for (size_t r = 0; r < runCount; ++r) {
    if (r + kPrefetchRuns < runCount) {
      const size_t ahead = starts[r + kPrefetchRuns];
      Prefetch(inputSamples + 3 * ahead);
      Prefetch(diffuseSamples + 3 * ahead);
      Prefetch(specularPlane + ahead);
      if (kWithLabels) Prefetch(labelPlane + ahead);
    }
    const size_t start = starts[r];
    const size_t length = ends[r] - start;
    const uint32_t colour = colours[r];
    const uint8_t specular = colourSpecular[colour];
#if defined(__SSE2__)
    // A run of up to five pixels away from the planes' ends: one store per
    // plane, as FillRunBytes and FillRunDiffuse would make them.
    if (length <= 5 && start + 16 <= pixelCount) {
      const __m128i specularBytes = _mm_set1_epi8(static_cast<char>(specular));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(specularPlane + start),
                       _mm_and_si128(specularBytes, LeadingOnes(length)));
      const __m128i in =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(inputSamples + 3 * start));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(diffuseSamples + 3 * start),
                       _mm_subs_epu8(in, _mm_and_si128(specularBytes, LeadingOnes(3 * length))));
      if (kWithLabels) {
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(labelPlane + start),
            _mm_and_si128(_mm_set1_epi8(static_cast<char>(labels[colour])), LeadingOnes(length)));
      }
      continue;
    }
#endif
    WriteRun(start, start + length, specular, labels[colour], inputSamples, pixelCount,
             specularPlane, diffuseSamples, kWithLabels ? labelPlane : nullptr);
  }
}

}  // namespace

void ReconstructHighlights(const HighlightList& highlights, const double* clusterRatios,
                           const uint8_t* inputSamples, size_t pixelCount, uint8_t* specularPlane,
                           uint8_t* diffuseSamples, uint8_t* colourSpecular) {
  ComputeColourSpecular(highlights, clusterRatios, colourSpecular);
  WriteRuns<false>(highlights, inputSamples, pixelCount, specularPlane, diffuseSamples,
                   colourSpecular, nullptr);
}

void ReconstructHighlightsAndLabels(const HighlightList& highlights, const double* clusterRatios,
                                    const uint8_t* inputSamples, size_t pixelCount,
                                    uint8_t* specularPlane, uint8_t* diffuseSamples,
                                    uint8_t* colourSpecular, uint8_t* labelPlane) {
  ComputeColourSpecular(highlights, clusterRatios, colourSpecular);
  WriteRuns<true>(highlights, inputSamples, pixelCount, specularPlane, diffuseSamples,
                  colourSpecular, labelPlane);
}
