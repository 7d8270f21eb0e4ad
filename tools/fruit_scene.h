// A synthetic "fruit bowl" still life rendered after the dichromatic
// reflection model: every pixel is a diffuse colour (saturated albedo under
// Lambertian shading) plus a white specular term (Blinn-Phong), so the true
// diffuse and specular layers of the picture are known exactly.
//
// The renderer is deterministic: plain IEEE double arithmetic, square roots
// and integer powers only, so every build gives the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace highlights {

class DibImage;

struct FruitScene {
  int width = 0;
  int height = 0;
  // Row-major, top row first, red, green, blue per pixel.
  std::vector<uint8_t> input;    // diffuse + specular, what a camera would see
  std::vector<uint8_t> diffuse;  // the diffuse layer alone
  // Row-major, top row first, one sample per pixel.
  std::vector<uint8_t> specular;  // the specular layer (white light: one value)
};

// Renders the scene at any size; the composition scales with the height.
FruitScene RenderFruitScene(int width, int height);

// A 24-bit bitmap of a row-major RGB layer, or null when out of memory.
std::unique_ptr<DibImage> ColourLayerToDib(int width, int height, const std::vector<uint8_t>& rgb);
// The row-major RGB layer of a 24-bit bitmap.
std::vector<uint8_t> DibToColourLayer(const DibImage& image);
// An 8-bit grey bitmap of a row-major one-sample layer, or null.
std::unique_ptr<DibImage> GreyLayerToDib(int width, int height, const std::vector<uint8_t>& grey);

}  // namespace highlights
