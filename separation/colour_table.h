// ColourTable: finds the colours seen before among the highlight pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/plane.h"

// An open-addressing table from samples (red | green << 8 | blue << 16) to
// colour numbers, of a fixed size chosen for the image, so that it stays in
// the cache and is allocated once. A lookup that finds neither the samples
// nor a free slot within a few probes gives the samples a new colour
// without remembering it: a repeat then costs a second colour, no more.
class ColourTable {
 public:
  // Room for an image of pixelCount pixels. False when memory runs out.
  bool Allocate(size_t pixelCount);

  // Forgets every colour.
  void Clear();

  // Looks colours up. A copy of the table's handles, so that a loop holds
  // them in registers rather than reading them back after every store.
  class Finder {
   public:
    // The colour of `samples`: the one found, or `nextColour` (remembered
    // if there is room). `added` tells which.
    uint32_t Find(uint32_t samples, uint32_t nextColour, bool& added) const {
      const uint64_t key = uint64_t{samples} + 1;  // 0 marks a free slot
      size_t slot = FirstSlot(key);
      for (int probe = 0; probe < kProbes; ++probe, slot = (slot + 1) & mask_) {
        const uint64_t entry = slots_[slot];
        if (entry == 0) {
          slots_[slot] = key << 32 | nextColour;
          added = true;
          return nextColour;
        }
        if (entry >> 32 == key) {
          added = false;
          return static_cast<uint32_t>(entry);
        }
      }
      added = true;
      return nextColour;
    }

    // Where the search for `samples` begins, for asking memory ahead.
    const uint64_t* SlotOf(uint32_t samples) const {
      return slots_ + FirstSlot(uint64_t{samples} + 1);
    }

   private:
    friend class ColourTable;
    size_t FirstSlot(uint64_t key) const {
      return static_cast<uint32_t>(key * 0x9E3779B1u) >> shift_;
    }
    Finder(uint64_t* slots, size_t mask, int shift) : slots_(slots), mask_(mask), shift_(shift) {}
    static constexpr int kProbes = 8;
    uint64_t* slots_;
    size_t mask_;
    int shift_;
  };

  Finder finder() { return Finder(slots_.get(), mask_, shift_); }

 private:
  Plane<uint64_t> slots_;
  size_t mask_ = 0;
  int shift_ = 32;
};
