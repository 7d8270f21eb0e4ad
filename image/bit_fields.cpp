/*
 * Turns colour masks into the shift and width that ExtractSample uses, so the bit search runs once
 * for each mask, not for each pixel.
 */
#include "image/bit_fields.h"

#include <bit>

namespace highlights {

BitField DescribeBitField(uint32_t mask) {
  BitField field;
  field.mask = mask;
  // Without this return the shift would be 32, which is undefined for a 32-bit value.
  if (mask == 0) return field;  // shift 0, width 0: every value gives 0
  field.shift = static_cast<uint32_t>(std::countr_zero(mask));
  // For 0x07E0 this is 11 - 5 = 6.
  field.width = static_cast<uint32_t>(std::bit_width(mask)) - field.shift;
  return field;
}

PixelFields DescribePixelFields(uint32_t redMask, uint32_t greenMask, uint32_t blueMask) {
  return PixelFields{DescribeBitField(redMask), DescribeBitField(greenMask),
                     DescribeBitField(blueMask)};
}

}  // namespace highlights
