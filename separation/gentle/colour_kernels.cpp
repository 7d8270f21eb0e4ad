// The scalar twins of the gentle pass's kernels, and the choice of table.
// Built without auto-vectorisation, so that they are the plain form that
// the vector build is checked against.
#include "separation/gentle/colour_kernels.h"

#include <algorithm>
#include <cmath>

#include "common/machine.h"

namespace highlights::gentle {
namespace {

void Codes(const uint8_t* rgb, size_t count, uint32_t* codes) {
  for (size_t i = 0; i < count; ++i) codes[i] = CodeOf(ColourOf(rgb + 3 * i));
}

void Words(const uint32_t* codes, size_t count, int minRange, uint64_t* words) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t code = codes[i];
    // A grey pixel carries cell 0, which is also a real cell, so only a minRange of at least 1
    // keeps it out.
    const bool counted = CodeRange(code) >= minRange && (code & kCodeClipped) == 0;
    // Count, minimum and range sit at bits 0, 16 and 40, so up to 65535 words can be summed before
    // one field carries into the next.
    words[i] = counted ? 1u | static_cast<uint64_t>(CodeMinimum(code)) << 16 |
                             static_cast<uint64_t>(CodeRange(code)) << 40
                       : 0;
  }
}

uint16_t SpecularOf(uint32_t code, const SpecularTables& tables) {
  const int range = CodeRange(code);
  if (range < tables.minRange) return 0;
  const int minimum = CodeMinimum(code);
  const uint32_t cell = CodeCell(code);
  const double s = minimum - range * tables.cells[cell].shade;
  const double threshold = tables.cells[cell].threshold;
  // Written negated so that a NaN also gives 0; an infinite threshold leaves here too, before the
  // integer conversion below, which could not hold it.
  if (!(s >= threshold)) return 0;
  const auto value = static_cast<uint32_t>(std::min<double>(std::floor(s + 0.5), minimum));
  // With s = 80.2, minimum 100 and threshold 12.3 this packs 13 << 8 | 80.
  return static_cast<uint16_t>(static_cast<uint32_t>(std::ceil(threshold)) << 8 | value);
}

void Specular(const uint32_t* codes, size_t count, const SpecularTables& tables, uint16_t* packed) {
  for (size_t i = 0; i < count; ++i) packed[i] = SpecularOf(codes[i], tables);
}

}  // namespace

const ColourKernels kScalarColourKernels{"scalar", Codes, Words, Specular};

#if !defined(HIGHLIGHTS_FORCE_SCALAR)
// A namespace-scope const is local to its source file unless declared extern.
extern const ColourKernels kAvx2ColourKernels;
#endif

const ColourKernels* ColourKernelsFor(InstructionSet set) {
  if (!InstructionSetRuns(set)) return nullptr;
#if !defined(HIGHLIGHTS_FORCE_SCALAR)
  // Relies on the enumerators being ordered, with wider sets comparing greater.
  if (set >= InstructionSet::kAvx2) return &kAvx2ColourKernels;
#endif
  return &kScalarColourKernels;
}

const ColourKernels& WidestColourKernels() {
  // Needs a non-empty list whose last set runs here, as the pointer is dereferenced unchecked.
  return *ColourKernelsFor(SupportedInstructionSets().back());
}

}  // namespace highlights::gentle
