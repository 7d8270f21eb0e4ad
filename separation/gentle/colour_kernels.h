// The per-pixel work of the gentle pass, one table of functions per
// instruction set: the scalar twins (colour_kernels.cpp) are written with
// the formulas of colour_cells.h, and the AVX2 build gives the same bytes:
// the colour codes are integer arithmetic, the specular values the same
// double operations in the same order per lane (no FMA). Tests run every
// table the machine has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "separation/gentle/colour_cells.h"

namespace highlights {
enum class InstructionSet;
}

namespace highlights::gentle {

// What the pass needs of a pixel, as one number: its cell, its minimum and
// range, and whether a sample is clipped at 255.
inline constexpr uint32_t kCodeCellMask = 0xfffu;  // kCellCount fits in 12 bits
inline constexpr int kCodeMinimumShift = 12;
inline constexpr int kCodeRangeShift = 20;
inline constexpr uint32_t kCodeClipped = 1u << 28;

inline uint32_t CodeOf(const PixelColour& colour) {
  return colour.cell | static_cast<uint32_t>(colour.minimum) << kCodeMinimumShift |
         static_cast<uint32_t>(colour.range) << kCodeRangeShift |
         (colour.maximum == 255 ? kCodeClipped : 0u);
}
inline uint32_t CodeCell(uint32_t code) { return code & kCodeCellMask; }
inline int CodeMinimum(uint32_t code) { return (code >> kCodeMinimumShift) & 0xff; }
inline int CodeRange(uint32_t code) { return (code >> kCodeRangeShift) & 0xff; }

// Per cell, what a pixel's specular value is measured against: the shade of
// the material it would be a highlight on, and the least value that counts
// (infinite where no value counts: no material, or a threshold above 255).
// Side by side, so that one load fetches both.
struct alignas(16) CellMeasure {
  double shade = 0.0;
  double threshold = 0.0;
};
struct SpecularTables {
  int minRange = 0;  // a pixel of a smaller range shows nothing
  std::array<CellMeasure, kCellCount> cells{};
};

struct ColourKernels {
  const char* name;

  // The codes of `count` consecutive pixels (red, green, blue each).
  void (*codes)(const uint8_t* rgb, size_t count, uint32_t* codes);

  // For `count` codes, the word each adds to its cell of the histogram:
  // 1 | minimum << 16 | range << 40 for a pixel whose range is at least
  // `minRange` and that is not clipped (those have lost the colour they
  // had), 0 for any other.
  void (*words)(const uint32_t* codes, size_t count, int minRange, uint64_t* words);

  // For `count` codes: the specular value a pixel clearly shows, and above
  // it the least value that still shows clearly, rounded up (value | least
  // << 8); 0 when it shows none clearly. The value never exceeds the
  // pixel's minimum: a white highlight adds the same to all three samples.
  void (*specular)(const uint32_t* codes, size_t count, const SpecularTables& tables,
                   uint16_t* packed);
};

extern const ColourKernels kScalarColourKernels;

// The table for `set`: the AVX2 one for AVX2 and AVX-512, the scalar twins
// for the rest; nullptr when `set` does not run here (InstructionSetRuns).
const ColourKernels* ColourKernelsFor(InstructionSet set);
// The widest table the CPU runs.
const ColourKernels& WidestColourKernels();

}  // namespace highlights::gentle
