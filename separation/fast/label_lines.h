// Long stretches of the label plane often hold nothing a stage has to do
// (pixels without a highlight, pixels grouped already); the stages that walk
// the labels pass over them a cache line at a time. So do the stages that
// walk the bitmap's rows over lines whose largest minimum shows no
// highlight pixel.
//
// The functions are static: the vector kernels that use them are compiled
// once per instruction set, and each build must keep its own copy rather
// than share one the linker might take from another instruction set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace highlights::fast {

inline constexpr size_t kLineLabels = 64;

// Whether any of the kLineLabels labels from `labels` has a bit of `bits`.
static inline bool AnyLabelBits(const uint8_t* labels, uint8_t bits) {
  // Word by word: copied into an array first, the words would go through
  // memory.
  uint64_t any = 0;
  for (size_t offset = 0; offset < kLineLabels; offset += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, labels + offset, sizeof word);
    any |= word;
  }
  return (any & bits * 0x0101010101010101u) != 0;
}

// Whether a walk of `count` labels that is at `start` begins a line none of
// whose labels has a bit of `bits`.
static inline bool EmptyLineAt(const uint8_t* labels, size_t start, size_t count, uint8_t bits) {
  return start % kLineLabels == 0 && start + kLineLabels <= count &&
         !AnyLabelBits(labels + start, bits);
}

// Calls visit(i, k) for each of the `count` pixels from `labels` whose
// label k lies in 1 .. clusterCount, in pixel order, passing over lines
// without a label.
template <typename Visit>
static inline void ForEachMember(const uint8_t* labels, size_t count, int32_t clusterCount,
                                 const Visit& visit) {
  for (size_t i = 0; i < count; ++i) {
    if (EmptyLineAt(labels, i, count, 0xFF)) {
      i += kLineLabels - 1;
      continue;
    }
    const int32_t k = labels[i];
    if (k >= 1 && k <= clusterCount) visit(i, k);
  }
}

// Whether one line of `rows` rows holds a highlight pixel: whether any of
// their line maxima, the first at `maxima` and each next `step` further
// on, is above `highlightAbove`.
static inline bool AnyHighlightInLines(const uint8_t* maxima, ptrdiff_t step, size_t rows,
                                       int highlightAbove) {
  bool any = false;
  for (size_t r = 0; r < rows; ++r) {
    any |= maxima[static_cast<ptrdiff_t>(r) * step] > highlightAbove;
  }
  return any;
}

}  // namespace highlights::fast
