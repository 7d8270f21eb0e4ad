// The places where a highlight may be: bright bumps of the pixels'
// smallest samples, found as peaks of a difference of Gaussians over places
// and sizes on a pyramid of half, quarter, ... pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "separation/gentle/gentle_tuning.h"
#include "separation/gentle/kernels/blur_kernels.h"
#include "separation/gentle/picture_rows.h"

namespace highlights::gentle {

struct Candidate {
  float response = 0.0f;  // the peak's height, in levels of a lobe's amplitude
  int32_t scale = 0;      // which size: sigma = firstSigma x sigmaFactor^scale
  float x = 0.0f;         // its centre in pixels of the picture
  float y = 0.0f;
  float sigma = 0.0f;
};

struct CandidateSearch {
  bool hasColour = false;  // some pixel has samples that differ
  std::vector<Candidate> candidates;  // strongest first, in one order for every thread count
};

// One picture of the pyramid: level L holds means of 2^L x 2^L pixels.
struct Plane {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> values;
  float at(int32_t x, int32_t y) const { return values[static_cast<size_t>(y) * width + x]; }
};

struct ScaleResponse {
  int level = 0;
  double sigma = 0.0;
  Plane response;  // 2 x (blur at sigma - blur at the next sigma), on the level
};

// The search's planes, kept from picture to picture, so that a pass over
// pictures of one size maps their memory once.
struct CandidateBuffers {
  std::vector<Plane> levels;
  std::vector<ScaleResponse> scales;
};

// Runs on the threads of the caller's arena, its blurs with `kernels`;
// throws std::bad_alloc when memory runs out.
CandidateSearch FindCandidates(const PictureRows& picture, const GentleTuning& tuning,
                               const BlurKernels& kernels, CandidateBuffers& buffers);

}  // namespace highlights::gentle
