// Where a pixel falls in the hue x saturation histogram of the gentle pass.
//
// With m the smallest sample and M the largest, subtracting m from the three
// samples removes any white light added to them: the hue and the range
// M - m of a pixel are those of its diffuse colour, and a highlight changes
// only its saturation (M - m) / M. Hue and saturation are binned with
// integer arithmetic only (reciprocal tables instead of divisions), so every
// build and every thread bins a pixel the same way.
#pragma once

#include <array>
#include <cstdint>

namespace highlights::gentle {

inline constexpr int kHueBinsPerSector = 8;  // six sectors around the hue circle
inline constexpr int kHueBins = 6 * kHueBinsPerSector;
inline constexpr int kSaturationBins = 64;
inline constexpr int kCellCount = kHueBins * kSaturationBins;

// Round-up reciprocals in 16.16 fixed point: (x * values[d]) >> 16 is x / d
// rounded down, or one more when x / d lies within x / 65536 below an integer;
// a bin edge a hair off makes no difference to the histogram.
struct Reciprocals {
  std::array<uint32_t, 256> values{};
  constexpr Reciprocals() {
    for (uint32_t d = 1; d < 256; ++d) values[d] = (65536u + d - 1) / d;
  }
};
inline constexpr Reciprocals kReciprocals{};

struct PixelColour {
  uint8_t minimum;
  uint8_t maximum;
  uint8_t range;  // maximum - minimum
  uint16_t cell;  // hue bin * kSaturationBins + saturation bin; only when range > 0
};

inline PixelColour ColourOf(const uint8_t* rgb) {
  const int r = rgb[0], g = rgb[1], b = rgb[2];
  const int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
  const int range = mx - mn;
  PixelColour colour{static_cast<uint8_t>(mn), static_cast<uint8_t>(mx),
                     static_cast<uint8_t>(range), 0};
  if (range == 0) return colour;
  // The hue as a position on [0, 6 * range): a sector start and the middle
  // sample's way through the sector, rising or falling.
  int position;
  if (mx == r) {
    position = g >= b ? g - b : 6 * range - (b - g);
  } else if (mx == g) {
    position = 2 * range + (b - r);
  } else {
    position = 4 * range + (r - g);
  }
  if (position >= 6 * range) position -= 6 * range;
  const uint32_t recip = kReciprocals.values[range];
  int hueBin =
      static_cast<int>((static_cast<uint32_t>(position) * kHueBinsPerSector * recip) >> 16);
  if (hueBin >= kHueBins) hueBin = kHueBins - 1;
  int saturationBin = static_cast<int>(
      (static_cast<uint32_t>(range) * kSaturationBins * kReciprocals.values[mx]) >> 16);
  if (saturationBin >= kSaturationBins) saturationBin = kSaturationBins - 1;
  colour.cell = static_cast<uint16_t>(hueBin * kSaturationBins + saturationBin);
  return colour;
}

}  // namespace highlights::gentle
