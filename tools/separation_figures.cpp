/*
 * Scores a separation in one pass over the pixels, splitting them by whether the true specular is
 * zero, then turns the sums into ratios.
 */
#include "tools/separation_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace highlights {
namespace {

double Psnr(double squares, double samples) {
  // Tested before the zero-error case, because an empty set also has no error and would otherwise
  // score infinity.
  if (samples == 0) return std::nan("");
  if (squares == 0) return INFINITY;
  // An error of one level in every sample gives 10 * log10(65025), about 48.13 dB.
  return 10.0 * std::log10(255.0 * 255.0 * samples / squares);
}

}  // namespace

SeparationFigures MeasureSeparation(const TruthScene& scene, const SeparatedLayers& layers) {
  const size_t n = scene.specular.size();
  double squares = 0.0, specularSquares = 0.0, specularSamples = 0.0;
  double clean = 0.0, harmed = 0.0, truthSum = 0.0, recovered = 0.0;
  for (size_t p = 0; p < n; ++p) {
    double pixelSquares = 0.0;
    bool changed = false;
    for (int c = 0; c < 3; ++c) {
      const size_t i = 3 * p + c;
      const double d = static_cast<double>(layers.diffuse[i]) - scene.diffuse[i];
      pixelSquares += d * d;
      // Compared with the input, not the truth; a difference of exactly 8 doesn't count.
      changed = changed || std::abs(layers.diffuse[i] - scene.input[i]) > 8;
    }
    squares += pixelSquares;
    const uint8_t truth = scene.specular[p];
    if (truth > 0) {
      specularSquares += pixelSquares;
      specularSamples += 3;
      truthSum += truth;
      // Capped at the truth, so excess earns nothing: with truth 100, an output of 140 adds 100
      // and one of 60 adds 60.
      recovered += std::min(layers.specular[p], truth);
    } else {
      clean += 1;
      harmed += changed ? 1 : 0;
    }
  }
  SeparationFigures f;
  f.psnr = Psnr(squares, 3.0 * static_cast<double>(n));
  f.psnrSpecular = Psnr(specularSquares, specularSamples);
  f.harm = clean == 0 ? 0.0 : harmed / clean;
  f.recall = truthSum == 0 ? std::nan("") : recovered / truthSum;
  return f;
}

}  // namespace highlights
