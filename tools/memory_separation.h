// One separation of a picture held in memory, through the same run as the
// tools, for the programs that measure and show the methods.
#pragma once

#include <cstdint>
#include <vector>

#include "separation/separation_run.h"

namespace highlights {

struct SeparatedLayers {
  std::vector<uint8_t> diffuse;   // row-major, top row first, red, green, blue
  std::vector<uint8_t> specular;  // row-major, top row first, one sample a pixel
};

// Separates row-major RGB samples with the tools' parameters. False when the
// run failed (too large, out of memory).
bool SeparateInMemory(int width, int height, const std::vector<uint8_t>& rgb, Method method,
                      SeparatedLayers& layers);

}  // namespace highlights
