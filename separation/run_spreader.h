// RunSpreader: a highlight list's pixels as one colour number per pixel, a
// chunk at a time, each chunk within one cluster.
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/highlight_list.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A loop over each run's pixels would mispredict its end about once a run,
// the runs being short and of every length. Spreading the runs' colour
// numbers into a buffer first takes a store or two per run (four numbers
// wide, reaching past the run into what the next run overwrites), and the
// buffer is then walked pixel by pixel without a branch per run. A chunk
// ends where the label changes, so that its pixels need no label check.
class RunSpreader {
 public:
  static constexpr size_t kChunk = 1024;

  explicit RunSpreader(const HighlightList& highlights)
      : starts_(highlights.runStarts),
        ends_(highlights.runEnds),
        colours_(highlights.runColours),
        labels_(highlights.labels),
        runCount_(highlights.runCount) {}

  // Fills the buffer with the colours of the next pixels, in increasing
  // pixel order, all of one label; returns how many (0 when all runs are
  // done).
  size_t Spread() {
    // The position lives in locals for the loop: the wide stores into the
    // buffer could alias the fields and force them back to memory.
    size_t run = run_;
    size_t done = done_;
    size_t filled = 0;
    const uint8_t label = run < runCount_ ? labels_[colours_[run]] : 0;
    while (run < runCount_ && filled < kChunk) {
      const uint32_t colour = colours_[run];
      if (labels_[colour] != label) break;
      const size_t left = ends_[run] - starts_[run] - done;
      const size_t take = left < kChunk - filled ? left : kChunk - filled;
      Fill(filled, take, colour);
      filled += take;
      if (take == left) {
        ++run;
        done = 0;
      } else {
        done += take;
      }
    }
    run_ = run;
    done_ = done;
    label_ = label;
    return filled;
  }

  const uint32_t* colours() const { return colourOfPixel_; }
  // The label of the pixels of the last chunk.
  uint8_t label() const { return label_; }

 private:
  void Fill(size_t at, size_t count, uint32_t colour) {
#if defined(__SSE2__)
    const __m128i value = _mm_set1_epi32(static_cast<int>(colour));
    // Eight numbers cover most runs without a loop.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colourOfPixel_ + at), value);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colourOfPixel_ + at + 4), value);
    for (size_t i = 8; i < count; i += 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(colourOfPixel_ + at + i), value);
    }
#else
    for (size_t i = 0; i < count; ++i) colourOfPixel_[at + i] = colour;
#endif
  }

  const uint32_t* const starts_;
  const uint32_t* const ends_;
  const uint32_t* const colours_;
  const uint8_t* const labels_;
  const size_t runCount_;
  size_t run_ = 0;
  size_t done_ = 0;  // pixels of run_ already spread
  uint8_t label_ = 0;
  uint32_t colourOfPixel_[kChunk + 7];
};
