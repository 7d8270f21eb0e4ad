#include "separation/colour_table.h"

#include <cstring>

namespace {

// Slots for about twice the pixels, between 2^10 and 2^17 (1 MiB), a power
// of two.
int SlotBits(size_t pixelCount) {
  int bits = 10;
  while (bits < 17 && (size_t{1} << bits) < 2 * pixelCount) ++bits;
  return bits;
}

}  // namespace

bool ColourTable::Allocate(size_t pixelCount) {
  const int bits = SlotBits(pixelCount);
  if (!AllocatePlane(slots_, size_t{1} << bits)) return false;
  mask_ = (size_t{1} << bits) - 1;
  shift_ = 32 - bits;
  return true;
}

void ColourTable::Clear() { std::memset(slots_.get(), 0, (mask_ + 1) * sizeof(uint64_t)); }
