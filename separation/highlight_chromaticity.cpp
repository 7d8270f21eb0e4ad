#include "separation/highlight_chromaticity.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "separation/byte_doubles.h"
#include "separation/byte_threshold.h"
#include "separation/colour_table.h"
#include "separation/prefetch.h"
#include "separation/ratio_order.h"
#include "separation/rgb_split.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The samples of pixel p as one number: red | green << 8 | blue << 16.
uint32_t SamplesAt(const uint8_t* inputSamples, size_t p) {
  const uint8_t* rgb = inputSamples + 3 * p;
  return uint32_t{rgb[0]} | uint32_t{rgb[1]} << 8 | uint32_t{rgb[2]} << 16;
}

uint8_t Sample(uint32_t samples, int channel) {
  return static_cast<uint8_t>(samples >> (8 * channel));
}

// Builds the list in three sweeps: the runs as the mask is written (each
// run keeping its samples where its colour will go), then the runs' colours,
// found in the colour table or new, then the points of the colours.
class ListBuilder {
 public:
  ListBuilder(const uint8_t* inputSamples, double meanMin, HighlightList& list, ColourTable& table)
      : inputSamples_(inputSamples),
        meanMin_(meanMin),
        colours_(table.finder()),
        runStarts_(list.runStarts),
        runEnds_(list.runEnds),
        runColours_(list.runColours),
        colourSamples_(list.colourSamples),
        colourPixels_(list.colourPixels),
        points_(list.points),
        pairs_(list.pairs) {
    table.Clear();
  }

  // A new run of pixels start .. end - 1.
  void Start(size_t start, size_t end) {
    runStarts_[runCount_] = static_cast<uint32_t>(start);
    runEnds_[runCount_] = static_cast<uint32_t>(end);
    runColours_[runCount_] = SamplesAt(inputSamples_, start);  // until FindColours
    ++runCount_;
  }

  // Lets the last run go on up to (not including) pixel `end`.
  void ExtendTo(size_t end) { runEnds_[runCount_ - 1] = static_cast<uint32_t>(end); }

  // Gives every run its colour: the colour of the first earlier run with the
  // same samples, if the table finds it, else a new one. The table is far
  // larger than the first cache levels, so the slot of a run a little ahead
  // is asked for while the current one is looked up.
  void FindColours() {
    constexpr size_t kAhead = 16;
    for (size_t r = 0; r < runCount_; ++r) {
      if (r + kAhead < runCount_) Prefetch(colours_.SlotOf(runColours_[r + kAhead]));
      const uint32_t samples = runColours_[r];
      bool added = false;
      const uint32_t colour = colours_.Find(samples, static_cast<uint32_t>(colourCount_), added);
      if (added) {
        colourSamples_[colourCount_] = samples;
        colourPixels_[colourCount_] = 0;
        ++colourCount_;
      }
      runColours_[r] = colour;
      const uint32_t length = runEnds_[r] - runStarts_[r];
      colourPixels_[colour] += length;
      pixels_ += length;
    }
  }

  // Computes the points of all colours, two at a time.
  void ComputePoints() {
    size_t c = 0;
    for (; c + 2 <= colourCount_; c += 2) ComputePair(c, c + 1);
    if (c < colourCount_) ComputePair(c, c);
  }

  void Finish(HighlightList& list) const {
    list.runCount = runCount_;
    list.pixelCount = pixels_;
    list.colourCount = colourCount_;
    list.bounds = Bounds();
  }

 private:
  // The point and the byte pair of colours c and d (d == c for a last odd
  // colour).
  void ComputePair(size_t c, size_t d) {
    const uint32_t first = colourSamples_[c];
    const uint32_t second = colourSamples_[d];
    const uint8_t minFirst = Minimum(first);
    const uint8_t minSecond = Minimum(second);
    pairs_[c] = PairOf(first, minFirst);
    pairs_[d] = PairOf(second, minSecond);
#if defined(__SSE2__)
    // The two colours side by side in the two lanes of each operation. Every
    // lane performs exactly the double operations of the one-pixel form.
    const __m128d shift = _mm_sub_pd(_mm_set1_pd(meanMin_), PairOfBytes(minFirst, minSecond));
    const __m128d a0 = _mm_add_pd(PairOfBytes(Sample(first, 0), Sample(second, 0)), shift);
    const __m128d a1 = _mm_add_pd(PairOfBytes(Sample(first, 1), Sample(second, 1)), shift);
    const __m128d a2 = _mm_add_pd(PairOfBytes(Sample(first, 2), Sample(second, 2)), shift);
    const __m128d total = _mm_add_pd(a2, _mm_add_pd(a1, a0));
    const __m128d c0 = _mm_div_pd(a0, total);
    const __m128d c1 = _mm_div_pd(a1, total);
    const __m128d c2 = _mm_sub_pd(_mm_sub_pd(_mm_set1_pd(1.0), c0), c1);
    // The three are distinct or equal as values, so the order of the
    // comparisons cannot change which value comes out.
    const __m128d low = _mm_min_pd(c2, _mm_min_pd(c1, c0));
    const __m128d high = _mm_max_pd(c2, _mm_max_pd(c1, c0));
    _mm_storeu_pd(&points_[d].minChroma, _mm_unpackhi_pd(low, high));
    _mm_storeu_pd(&points_[c].minChroma, _mm_unpacklo_pd(low, high));
    lowOfMin_ = _mm_min_pd(lowOfMin_, low);
    highOfMin_ = _mm_max_pd(highOfMin_, low);
    lowOfMax_ = _mm_min_pd(lowOfMax_, high);
    highOfMax_ = _mm_max_pd(highOfMax_, high);
    // x - x is +0 for a finite x and not a number otherwise.
    notFinite_ = _mm_or_pd(notFinite_, _mm_or_pd(_mm_sub_pd(low, low), _mm_sub_pd(high, high)));
#else
    points_[c] = Point(first, minFirst);
    points_[d] = Point(second, minSecond);
    bounds_.Add(points_[c]);
    bounds_.Add(points_[d]);
#endif
  }

  static uint8_t Minimum(uint32_t samples) {
    return std::min(std::min(Sample(samples, 0), Sample(samples, 1)), Sample(samples, 2));
  }

  static uint16_t PairOf(uint32_t samples, uint8_t mn) {
    const uint8_t mx =
        std::max(std::max(Sample(samples, 0), Sample(samples, 1)), Sample(samples, 2));
    return static_cast<uint16_t>(BytePair(mx, static_cast<uint8_t>(mx - mn)));
  }

#if defined(__SSE2__)
  ChromaBounds Bounds() const {
    if (colourCount_ == 0) return ChromaBounds{};
    const auto lane = [](__m128d v, int index) {
      return _mm_cvtsd_f64(index == 0 ? v : _mm_unpackhi_pd(v, v));
    };
    ChromaBounds bounds;
    bounds.minChromaLow = std::min(lane(lowOfMin_, 0), lane(lowOfMin_, 1));
    bounds.minChromaHigh = std::max(lane(highOfMin_, 0), lane(highOfMin_, 1));
    bounds.maxChromaLow = std::min(lane(lowOfMax_, 0), lane(lowOfMax_, 1));
    bounds.maxChromaHigh = std::max(lane(highOfMax_, 0), lane(highOfMax_, 1));
    bounds.finite = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_castpd_si128(notFinite_),
                                                     _mm_setzero_si128())) == 0xFFFF;
    return bounds;
  }
#else
  ChromaPoint Point(uint32_t samples, uint8_t mn) const {
    const double shift = meanMin_ - mn;
    const double a0 = Sample(samples, 0) + shift;
    const double a1 = Sample(samples, 1) + shift;
    const double a2 = Sample(samples, 2) + shift;
    const double total = a2 + (a1 + a0);
    const double c0 = a0 / total;
    const double c1 = a1 / total;
    const double c2 = (1.0 - c0) - c1;
    return {std::min(std::min(c0, c1), c2), std::max(std::max(c0, c1), c2)};
  }

  ChromaBounds Bounds() const { return bounds_.Bounds(); }
#endif

  const uint8_t* const inputSamples_;
  const double meanMin_;
  const ColourTable::Finder colours_;
  uint32_t* const runStarts_;
  uint32_t* const runEnds_;
  uint32_t* const runColours_;
  uint32_t* const colourSamples_;
  uint32_t* const colourPixels_;
  ChromaPoint* const points_;
  uint16_t* const pairs_;
  size_t runCount_ = 0;
  size_t colourCount_ = 0;
  size_t pixels_ = 0;
#if defined(__SSE2__)
  __m128d lowOfMin_ = _mm_set1_pd(HUGE_VAL);
  __m128d highOfMin_ = _mm_set1_pd(-HUGE_VAL);
  __m128d lowOfMax_ = _mm_set1_pd(HUGE_VAL);
  __m128d highOfMax_ = _mm_set1_pd(-HUGE_VAL);
  __m128d notFinite_ = _mm_setzero_pd();
#else
  ChromaBoundsTracker bounds_;
#endif
};

#if defined(__SSE2__)

__m128i Load16(const uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// For the 32 pixels whose samples start at `samples` (the pixel before them
// readable too): bit k is set when pixel k has the samples of pixel k - 1.
// Compares the 96 bytes with the 96 bytes one pixel before them and splits
// the comparison into channels like samples.
uint32_t EqualToPrevious(const uint8_t* samples) {
  __m128i equal[6];
  for (int r = 0; r < 6; ++r) {
    equal[r] = _mm_cmpeq_epi8(Load16(samples + 16 * r), Load16(samples + 16 * r - 3));
  }
  SplitRegisters(equal);
  uint32_t mask = 0;
  for (int half = 0; half < 2; ++half) {
    const __m128i all = _mm_and_si128(_mm_and_si128(equal[half], equal[2 + half]), equal[4 + half]);
    mask |= static_cast<uint32_t>(_mm_movemask_epi8(all)) << (16 * half);
  }
  return mask;
}

// The highlight pixels among the 32 minima at `minima`, as bits, and their
// mask bytes.
uint32_t MaskOfBlock(const uint8_t* minima, __m128i lowest, uint8_t* mask) {
  uint32_t highlights = 0;
  for (int half = 0; half < 2; ++half) {
    const __m128i mn = Load16(minima + 16 * half);
    const __m128i above = _mm_cmpeq_epi8(_mm_max_epu8(mn, lowest), mn);  // mn >= lowest
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + 16 * half),
                     _mm_and_si128(above, _mm_set1_epi8(1)));
    highlights |= static_cast<uint32_t>(_mm_movemask_epi8(above)) << (16 * half);
  }
  return highlights;
}

// A block of up to 32 pixels from p as MarkBlock reads it: in place, or,
// for the first block and a short last one, copied into local room with
// the pixel before the block (none for the first) in front.
class BlockView {
 public:
  BlockView(const uint8_t* inputSamples, const uint8_t* minPlane, uint8_t* maskPlane, size_t p,
            size_t count)
      : count_(count), maskOut_(maskPlane + p) {
    if (p > 0 && count == kSplitPixels) {
      samples_ = inputSamples + 3 * p;
      minima_ = minPlane + p;
      mask_ = maskPlane + p;
      return;
    }
    std::memset(localSamples_, 0, sizeof localSamples_);
    std::memset(localMinima_, 0, sizeof localMinima_);
    if (p > 0) std::memcpy(localSamples_, inputSamples + 3 * p - 3, 3);
    std::memcpy(localSamples_ + 3, inputSamples + 3 * p, 3 * count);
    std::memcpy(localMinima_, minPlane + p, count);
    samples_ = localSamples_ + 3;
    minima_ = localMinima_;
    mask_ = localMask_;
  }
  ~BlockView() {
    if (mask_ == localMask_) std::memcpy(maskOut_, localMask_, count_);
  }

  const uint8_t* samples() const { return samples_; }
  const uint8_t* minima() const { return minima_; }
  uint8_t* mask() const { return mask_; }

 private:
  size_t count_;
  uint8_t* maskOut_;
  const uint8_t* samples_;
  const uint8_t* minima_;
  uint8_t* mask_;
  uint8_t localSamples_[3 + 3 * kSplitPixels];
  uint8_t localMinima_[kSplitPixels];
  uint8_t localMask_[kSplitPixels];
};

// Marks `count` (up to 32) pixels from p and adds their runs. A highlight
// equal to its predecessor continues the predecessor's run, so the block's
// runs follow from two masks: one run per highlight that does not continue,
// as long as the continuing pixels after it.
void MarkBlock(const uint8_t* inputSamples, const uint8_t* minPlane, size_t p, size_t count,
               __m128i lowest, uint8_t* maskPlane, ListBuilder& list) {
  const BlockView block(inputSamples, minPlane, maskPlane, p, count);
  const uint32_t inBlock = count == kSplitPixels ? ~0u : (1u << count) - 1;
  const uint32_t highlights = MaskOfBlock(block.minima(), lowest, block.mask()) & inBlock;
  if (highlights == 0) return;
  uint64_t continuing = EqualToPrevious(block.samples()) & highlights;
  if (p == 0) continuing &= ~uint64_t{1};           // the first pixel has no predecessor
  const int carried = std::countr_one(continuing);  // go on with the run before the block
  if (carried > 0) list.ExtendTo(p + static_cast<size_t>(carried));
  for (uint64_t starts = highlights & ~continuing; starts != 0; starts &= starts - 1) {
    const int k = std::countr_zero(starts);
    const int length = 1 + std::countr_one(continuing >> (k + 1));
    list.Start(p + static_cast<size_t>(k), p + static_cast<size_t>(k + length));
  }
}

// How many blocks ahead the samples are asked for: far enough to hide a trip
// to memory behind the blocks in between.
constexpr size_t kPrefetchBlocks = 12;

// When the block of 32 pixels from p has highlights, asks for its samples
// (and the pixel before it), which MarkBlock will read.
void PrefetchBlockAhead(const uint8_t* inputSamples, const uint8_t* minPlane, size_t pixelCount,
                        size_t p, __m128i lowest) {
  if (p + kSplitPixels > pixelCount) return;
  const __m128i highest = _mm_max_epu8(Load16(minPlane + p), Load16(minPlane + p + 16));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(highest, lowest), highest)) == 0) return;
  const uint8_t* samples = inputSamples + 3 * p - 3;
  Prefetch(samples);
  Prefetch(samples + 48);
  Prefetch(samples + 98);
}

#else

// Whether pixel p (at least 1) has the samples of pixel p - 1.
bool SameAsPrevious(const uint8_t* inputSamples, size_t p) {
  return std::memcmp(inputSamples + 3 * p, inputSamples + 3 * p - 3, 3) == 0;
}

// Marks pixels 0 .. pixelCount - 1 one at a time.
void MarkPixels(const uint8_t* inputSamples, const uint8_t* minPlane, size_t pixelCount,
                int threshold, uint8_t* maskPlane, ListBuilder& list) {
  for (size_t p = 0; p < pixelCount; ++p) {
    const bool highlight = minPlane[p] > threshold;
    maskPlane[p] = highlight ? 1 : 0;
    if (!highlight) continue;
    // Equal samples mean an equal minimum, so a pixel equal to the one
    // before it continues that pixel's run.
    if (p > 0 && SameAsPrevious(inputSamples, p)) {
      list.ExtendTo(p + 1);
    } else {
      list.Start(p, p + 1);
    }
  }
}

#endif

// Makes every pixel a run and a colour of its own. A point that is not
// finite (only a meanMin far from the mean of real minima gives one) is not
// even near itself, so pixels with such a point must lead clusters one by
// one. A run's colour is never numbered above the run, and the entries only
// move up, so working from the last run back never overwrites an entry
// before it has been read.
void SplitIntoPixels(HighlightList& highlights) {
  size_t next = highlights.pixelCount;
  for (size_t r = highlights.runCount; r-- > 0;) {
    const uint32_t start = highlights.runStarts[r];
    const uint32_t colour = highlights.runColours[r];
    const uint32_t samples = highlights.colourSamples[colour];
    const ChromaPoint point = highlights.points[colour];
    const uint16_t pair = highlights.pairs[colour];
    for (uint32_t p = highlights.runEnds[r]; p-- > start;) {
      --next;
      highlights.runStarts[next] = p;
      highlights.runEnds[next] = p + 1;
      highlights.runColours[next] = static_cast<uint32_t>(next);
      highlights.colourSamples[next] = samples;
      highlights.colourPixels[next] = 1;
      highlights.points[next] = point;
      highlights.pairs[next] = pair;
    }
  }
  highlights.runCount = highlights.pixelCount;
  highlights.colourCount = highlights.pixelCount;
}

}  // namespace

void ComputeHighlightChromaticity(const uint8_t* inputSamples, const uint8_t* minPlane,
                                  double meanMin, size_t pixelCount, uint8_t* maskPlane,
                                  HighlightList& highlights, ColourTable& colours) {
  // A minimum lies above meanMin exactly when it lies above this byte.
  const int threshold = ByteThreshold(meanMin);
  ListBuilder list(inputSamples, meanMin, highlights, colours);
  if (threshold >= 255) {
    std::memset(maskPlane, 0, pixelCount);  // no minimum is above 255
  } else {
#if defined(__SSE2__)
    // Bytes at or above `lowest` are highlights.
    const __m128i lowest = _mm_set1_epi8(static_cast<char>(threshold + 1));
    for (size_t p = 0; p < pixelCount; p += kSplitPixels) {
      PrefetchBlockAhead(inputSamples, minPlane, pixelCount, p + kPrefetchBlocks * kSplitPixels,
                         lowest);
      MarkBlock(inputSamples, minPlane, p, std::min(kSplitPixels, pixelCount - p), lowest,
                maskPlane, list);
    }
#else
    MarkPixels(inputSamples, minPlane, pixelCount, threshold, maskPlane, list);
#endif
  }
  list.FindColours();
  list.ComputePoints();
  list.Finish(highlights);
  if (!highlights.bounds.finite) SplitIntoPixels(highlights);
}
