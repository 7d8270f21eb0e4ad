// How close a separation comes to the truth layers of a truth scene.
#pragma once

#include "tools/memory_separation.h"
#include "tools/truth_scenes.h"

namespace highlights {

struct SeparationFigures {
  double psnr = 0.0;          // diffuse PSNR against the truth over all pixels, dB
  double psnrSpecular = 0.0;  // the same over the pixels with true specular above 0; NaN if none
  double harm = 0.0;          // share of the pixels without true specular whose output differs from
                              // the input by more than 8 levels in any sample
  double recall = 0.0;  // sum of min(output, true) specular / sum of true specular; NaN if none
};

// `layers` must have the scene's size. PSNR is infinite for an exact match.
SeparationFigures MeasureSeparation(const TruthScene& scene, const SeparatedLayers& layers);

}  // namespace highlights
