// Mask maths for pixels stored as bit fields (16- and 32-bit BMP rows).
//
// A mask selects the bits of one colour sample inside a pixel value. The
// sample is those bits moved down to bit 0 and then scaled to 8 bits by
// placing them in the top bits of the byte: a 5-bit field 0x1F gives 0xF8, a
// 6-bit field 0x3F gives 0xFC, a 10-bit field keeps its top 8 bits. The lower
// bits are 0 (no bit replication), so 5-5-5 and 5-6-5 pixels give exactly the
// values of the plain shift formulas.
#pragma once

#include <cstdint>

namespace highlights {

struct BitField {
  uint32_t mask = 0;
  uint32_t shift = 0;  // the mask's lowest set bit
  uint32_t width = 0;  // from the lowest to the highest set bit; 0 for no mask
};

// Where the field of `mask` lies. A mask with holes counts the holes in its
// width: its bits are taken in place, not squeezed together.
BitField DescribeBitField(uint32_t mask);

// The 8-bit sample that `field` selects from `pixelValue`; 0 for a zero mask.
inline uint8_t ExtractSample(uint32_t pixelValue, const BitField& field) {
  const uint32_t bits = (pixelValue & field.mask) >> field.shift;
  if (field.width <= 8) return static_cast<uint8_t>(bits << (8 - field.width));
  return static_cast<uint8_t>(bits >> (field.width - 8));
}

// The three fields of one pixel format.
struct PixelFields {
  BitField red, green, blue;
};

PixelFields DescribePixelFields(uint32_t redMask, uint32_t greenMask, uint32_t blueMask);

}  // namespace highlights
