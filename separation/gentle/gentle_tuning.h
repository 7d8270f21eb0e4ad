// The constants of the gentle pass, in one place, chosen by the figures of
// the truth scenes (tools/separation_quality).
#pragma once

#include <cstdint>

namespace highlights::gentle {

struct GentleTuning {
  // A pixel whose range is below minRange, or below this many noise
  // deviations, has no reliable hue: it is left alone and not counted.
  double rangeInDeviations = 6.0;
  int minRange = 8;
  // A cell is populated (part of a material) when it holds this share of
  // the counted pixels, and at least minMaterialPixels of them.
  double materialShare = 0.001;
  uint64_t minMaterialPixels = 32;
  // The thinly filled cells just above a material (more saturated) are the
  // end of its own spread, a texture's or the noise's, not highlights on a
  // more saturated material of the same hue: this many are left alone.
  int materialMargin = 2;
  // A specular value counts only above this many deviations of its own
  // error, sigma x sqrt(1 + 2 shade^2) (the minimum's error plus the
  // range's, scaled by the shade).
  double specularInDeviations = 3.0;
  // The noise deviation is estimated from neighbouring samples, and never
  // taken below this (the rounding of a rendered or clean picture).
  double minDeviation = 1.0;
  // A highlight fades in: no specular value exceeds the nearest pixel
  // without one by more than this many levels per pixel of city-block
  // distance. A step of specular at an outline is a pale surface, or two
  // colours mixed along an edge, not a highlight.
  int maxSpecularSlope = 12;
};

}  // namespace highlights::gentle
