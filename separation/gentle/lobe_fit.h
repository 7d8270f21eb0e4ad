// One highlight: the surface under a candidate, the lobe over it, whether
// it is a highlight, and what it takes out of the picture.
//
// A highlight is a smooth bump added equally to the three samples of a
// surface whose colour goes on under it, so the fit looks at the candidate's
// neighbourhood, not at single pixels: the ring around it gives the surface
// (a quadratic per channel) and the noise; the core gives a Gaussian lobe
// per channel of one shape, its clipped samples bounding it only from
// below. Bumps that are not that shape (the border of two colours, a
// texture, JPEG blocks, glare, a defocused disc) leave a large residual or
// unequal amplitudes and are left alone.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "separation/gentle/blob_candidates.h"
#include "separation/gentle/gentle_tuning.h"
#include "separation/gentle/picture_rows.h"

namespace highlights::gentle {

// Full-size planes of the pass, zero where no lobe reaches.
struct WorkPlanes {
  int32_t width = 0;
  int32_t height = 0;
  float* taken[3] = {nullptr, nullptr, nullptr};  // the lobes taken out so far, per channel
  float* specular = nullptr;                      // the specular value given so far
};

struct Lobe {
  double cx = 0.0, cy = 0.0;  // centre, in pixels
  // Its shape: the squared distance from the centre, in sigmas, is
  // ia dx^2 + 2 ib dx dy + ic dy^2.
  double ia = 0.0, ib = 0.0, ic = 0.0;
  double sigma = 0.0;  // the size of a circle of its area
  double amplitude[3] = {0.0, 0.0, 0.0};
  double meanAmplitude = 0.0;
  // The surface under it per channel, a quadratic in (x - ox, y - oy) / unit.
  double ox = 0.0, oy = 0.0, unit = 1.0;
  double surface[3][6] = {};
  // Over one material, the pixels' own colour says their specular value:
  // smallest sample - shade x range, for pixels of the ring's hue.
  bool oneMaterial = false;
  double shade = 0.0;
  double hue = 0.0;
  PixelRect reach;  // the pixels within the outer radius

  double DistanceSquared(double x, double y) const {
    const double dx = x - cx;
    const double dy = y - cy;
    return ia * dx * dx + 2.0 * ib * dx * dy + ic * dy * dy;
  }
  double Surface(int c, double x, double y) const {
    const double a = (x - ox) / unit;
    const double b = (y - oy) / unit;
    const double* k = surface[c];
    return k[0] + k[1] * a + k[2] * b + k[3] * a * a + k[4] * a * b + k[5] * b * b;
  }
};

// A pixel of a fit: on a grid of about three steps a sigma, so that a fit
// costs the same at every size.
struct Sample {
  float x = 0.0f, y = 0.0f;  // from the candidate's centre, in pixels
  float j[3] = {};           // the picture less what is taken out already
  float e[3] = {};           // j less the surface
  uint8_t clipped = 0;       // bit c: the input's sample c is clipped
};

// A fit's working lists, kept from fit to fit by the thread that runs
// them, so that their memory stays in its caches; every fit starts them
// afresh.
struct FitScratch {
  std::vector<Sample> samples;
  std::vector<int32_t> ring;
  std::vector<std::array<double, 6>> bases;  // the quadratic's terms at each ring sample
  std::vector<double> residuals;
  std::vector<double> magnitudes;
  std::vector<int32_t> kept;
  std::vector<float> g;
  std::vector<int32_t> core;
};

// The pixels a candidate's fit reads.
PixelRect FitWindow(const Candidate& candidate, int32_t width, int32_t height);

// Fits the candidate against the picture less what `planes` says is taken
// out (where `takenNearby`: no lobe reaches the window otherwise, and the
// planes are not read); true, with the lobe, when it is a highlight. Reads
// only the window.
bool FitLobe(const PictureRows& picture, const WorkPlanes& planes, const Candidate& candidate,
             const GentleTuning& tuning, bool takenNearby, FitScratch& scratch, Lobe& lobe);

// Gives the lobe's pixels their specular values (added to planes.specular)
// and takes the lobe out of planes.taken. Reads and writes only lobe.reach.
void TakeOut(const PictureRows& picture, WorkPlanes& planes, const Lobe& lobe,
             const GentleTuning& tuning);

// A change to one output pixel: per channel the diffuse value (-1 for
// none), and the specular value it implies. Changes of several lobes to
// one pixel combine by the smallest diffuse and the largest specular value,
// in any order.
struct PixelChange {
  int32_t x = 0, y = 0;
  int16_t diffuse[3] = {-1, -1, -1};
  uint8_t specular = 0;
};

// The lobe's changes, with its clipped samples filled from the surface
// around them where enough of it is unclipped. Reads only.
void LobeChanges(const PictureRows& picture, const WorkPlanes& planes, const Lobe& lobe,
                 const GentleTuning& tuning, std::vector<PixelChange>& changes);

}  // namespace highlights::gentle
