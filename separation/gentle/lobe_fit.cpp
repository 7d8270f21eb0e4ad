#include "separation/gentle/lobe_fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "separation/gentle/gentle_math.h"
#include "separation/parallel.h"

namespace highlights::gentle {
namespace {

// The lobe's sizes tried around the candidate's, and the shapes' scales
// tried along its own elongation.
constexpr double kSizeSteps[] = {0.7, 0.85, 1.0, 1.2, 1.45};
constexpr double kElongationSteps[] = {0.8, 1.0, 1.25};
constexpr double kElongated = 1.5;  // ratio of a shape's axes' variances

int32_t WindowRadius(double sigma) { return static_cast<int32_t>(std::ceil(4.5 * sigma)) + 2; }

int32_t Nearest(double v) { return static_cast<int32_t>(std::floor(v + 0.5)); }

using Bases = std::vector<std::array<double, 6>>;

// The quadratic's terms 1, u, v, u^2, uv, v^2 at each ring sample (u, v
// its place in units of `unit`), into bases[i] for sample i.
void RingBases(const std::vector<Sample>& samples, const std::vector<int32_t>& ring, double unit,
               Bases& bases) {
  bases.resize(samples.size());
  for (int32_t i : ring) {
    const double u = samples[i].x / unit;
    const double v = samples[i].y / unit;
    bases[i] = {1.0, u, v, u * u, u * v, v * v};
  }
}

// The normal equations' matrix of the quadratic surface on the samples
// `use` (ring samples): the same for every channel fitted on them. Each
// product is made once, for the upper triangle, and mirrored: the same
// product either way round.
void QuadraticNormals(const Bases& bases, const std::vector<int32_t>& use, double (&a)[6][6]) {
  for (auto& row : a) std::fill(row, row + 6, 0.0);
  for (int32_t i : use) {
    const std::array<double, 6>& basis = bases[i];
    for (int r = 0; r < 6; ++r) {
      for (int q = r; q < 6; ++q) a[r][q] += basis[r] * basis[q];
    }
  }
  for (int r = 1; r < 6; ++r) {
    for (int q = 0; q < r; ++q) a[r][q] = a[q][r];
  }
}

// Least squares of the quadratic surface of channel c on the samples `use`
// (ring samples, whose normal matrix is `normals`); the residual deviation
// comes back in `deviation`.
bool FitQuadratic(const std::vector<Sample>& samples, const Bases& bases,
                  const std::vector<int32_t>& use, int c, const double (&normals)[6][6],
                  double (&k)[6], double* residuals, double& deviation) {
  double a[6][6];
  for (int r = 0; r < 6; ++r) std::copy(normals[r], normals[r] + 6, a[r]);
  double b[6] = {};
  for (int32_t i : use) {
    const std::array<double, 6>& basis = bases[i];
    for (int r = 0; r < 6; ++r) b[r] += basis[r] * samples[i].j[c];
  }
  if (!SolveLinear(a, b, k)) return false;
  double sum = 0.0;
  for (size_t n = 0; n < use.size(); ++n) {
    const Sample& s = samples[use[n]];
    const double u = bases[use[n]][1];
    const double v = bases[use[n]][2];
    const double fit = k[0] + k[1] * u + k[2] * v + k[3] * u * u + k[4] * u * v + k[5] * v * v;
    residuals[n] = s.j[c] - fit;
    sum += residuals[n] * residuals[n];
  }
  deviation = std::sqrt(sum / static_cast<double>(use.size()));
  return true;
}

struct Shape {
  double px = 0.0, py = 0.0;            // centre, from the candidate's
  double ia = 1.0, ib = 0.0, ic = 1.0;  // inverse covariance
};

struct AmplitudeFit {
  double a[3] = {0.0, 0.0, 0.0};
  double mse = std::numeric_limits<double>::infinity();
  double clippedShare = 0.0;  // of the core's samples, those with a clipped channel
};

Shape Round(double px, double py, double sigma) {
  return Shape{px, py, 1.0 / (sigma * sigma), 0.0, 1.0 / (sigma * sigma)};
}

// The three amplitudes of a lobe of the shape over the core, by least
// squares in which a clipped sample only bounds the lobe from below (it
// counts where the lobe stays under it), and their mean squared residual.
AmplitudeFit FitAmplitudes(const std::vector<Sample>& samples, const Shape& shape,
                           const GentleTuning& tuning, std::vector<float>& g,
                           std::vector<int32_t>& core) {
  AmplitudeFit fit;
  core.clear();
  g.clear();
  const double limit = tuning.coreRadius * tuning.coreRadius;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double dx = samples[i].x - shape.px;
    const double dy = samples[i].y - shape.py;
    const double squaredDistance =
        shape.ia * dx * dx + 2.0 * shape.ib * dx * dy + shape.ic * dy * dy;
    if (squaredDistance > limit) continue;
    core.push_back(static_cast<int32_t>(i));
    g.push_back(static_cast<float>(NegExp(0.5 * squaredDistance)));
  }
  if (core.size() < 6) return fit;
  // Per channel, the least squares of the unclipped samples and of the
  // clipped ones the lobe stays under; which clipped samples those are
  // depends on the amplitude, so the set is found again from each
  // amplitude, from all samples at first, until it stays.
  double error = 0.0;
  for (int c = 0; c < 3; ++c) {
    const uint8_t bit = static_cast<uint8_t>(1u << c);
    double amplitude = 0.0;
    for (int it = 0; it <= tuning.censoredIterations; ++it) {
      double cross = 0.0, squares = 0.0, bound = 0.0;
      bool changed = false;
      for (size_t n = 0; n < core.size(); ++n) {
        const Sample& s = samples[core[n]];
        const double gn = g[n];
        if (it > 0 && (s.clipped & bit) != 0 && amplitude * gn >= s.e[c]) {
          if (gn > 0.0) bound = std::max(bound, s.e[c] / gn);
          continue;
        }
        cross += gn * s.e[c];
        squares += gn * gn;
      }
      const double next = squares > 0.0 ? std::max(cross / squares, bound) : bound;
      changed = next != amplitude;
      amplitude = next;
      if (!changed && it > 0) break;
    }
    for (size_t n = 0; n < core.size(); ++n) {
      const Sample& s = samples[core[n]];
      double t = s.e[c];
      if ((s.clipped & bit) != 0) t = std::max(t, amplitude * g[n]);
      const double r = t - amplitude * g[n];
      error += r * r;
    }
    fit.a[c] = amplitude;
  }
  fit.mse = error / (3.0 * static_cast<double>(core.size()));
  size_t clipped = 0;
  for (int32_t i : core) clipped += samples[i].clipped != 0;
  fit.clippedShare = static_cast<double>(clipped) / static_cast<double>(core.size());
  return fit;
}

struct Best {
  Shape shape;
  AmplitudeFit fit;
};

void TryShape(const std::vector<Sample>& samples, const Shape& shape, const GentleTuning& tuning,
              std::vector<float>& g, std::vector<int32_t>& core, Best& best) {
  const AmplitudeFit fit = FitAmplitudes(samples, shape, tuning, g, core);
  if (fit.mse < best.fit.mse) best = Best{shape, fit};
}

// Over the ring: do its pixels hold one material, of one hue and one shade
// (smallest sample over range)? Then the lobe's pixels say their own
// specular value.
void OneMaterial(const std::vector<Sample>& samples, const std::vector<int32_t>& ring, Lobe& lobe) {
  std::vector<double> shades;
  double mean[3] = {0.0, 0.0, 0.0};
  for (int32_t i : ring) {
    const float* j = samples[i].j;
    const double hi = std::max({j[0], j[1], j[2]});
    const double lo = std::min({j[0], j[1], j[2]});
    if (hi - lo < 16.0) continue;
    shades.push_back(lo / (hi - lo));
    for (int c = 0; c < 3; ++c) mean[c] += j[c];
  }
  if (shades.size() < 12 || 10 * shades.size() < 6 * ring.size()) return;
  std::vector<double> spread = shades;
  const double shade = MedianOf(spread.data(), spread.size());
  for (size_t n = 0; n < shades.size(); ++n) spread[n] = std::fabs(shades[n] - shade);
  const double deviation = MedianOf(spread.data(), spread.size());
  if (shade > 1.0 || deviation > 0.15 * shade + 0.02) return;
  const double hue = HueDegrees(mean[0], mean[1], mean[2]);
  if (hue < 0.0) return;
  std::vector<double> distances;
  for (int32_t i : ring) {
    const float* j = samples[i].j;
    if (std::max({j[0], j[1], j[2]}) - std::min({j[0], j[1], j[2]}) < 16.0f) continue;
    distances.push_back(HueDistance(HueDegrees(j[0], j[1], j[2]), hue));
  }
  if (MedianOf(distances.data(), distances.size()) > 6.0) return;
  lobe.oneMaterial = true;
  lobe.shade = shade;
  lobe.hue = hue;
}

}  // namespace

// Calls body(y) for every row of [y0, y1): side by side on the arena's
// threads where there are many (every row's work its own), in turn where
// there are few.
template <typename Body>
void ForRows(int32_t y0, int32_t y1, const Body& body) {
  constexpr int32_t kRowsAlone = 64;
  if (y1 - y0 < kRowsAlone) {
    for (int32_t y = y0; y < y1; ++y) body(y);
    return;
  }
  ParallelFor(y1 - y0, [&](int32_t i) { body(y0 + i); });
}

PixelRect FitWindow(const Candidate& candidate, int32_t width, int32_t height) {
  const int32_t radius = WindowRadius(candidate.sigma);
  const int32_t cx = Nearest(candidate.x);
  const int32_t cy = Nearest(candidate.y);
  return PixelRect{std::max(cx - radius, 0), std::max(cy - radius, 0),
                   std::min(cx + radius + 1, width), std::min(cy + radius + 1, height)};
}

bool FitLobe(const PictureRows& picture, const WorkPlanes& planes, const Candidate& candidate,
             const GentleTuning& tuning, bool takenNearby, FitScratch& scratch, Lobe& lobe) {
  const double sigma0 = candidate.sigma;
  const int32_t radius = WindowRadius(sigma0);
  const int32_t step = std::max<int32_t>(1, static_cast<int32_t>(sigma0 / 3.0));
  const int32_t cx = Nearest(candidate.x);
  const int32_t cy = Nearest(candidate.y);
  const int clip = tuning.clipLevel;

  std::vector<Sample>& samples = scratch.samples;
  std::vector<int32_t>& ring = scratch.ring;
  samples.clear();
  ring.clear();
  const double inner2 = tuning.ringInner * tuning.ringInner * sigma0 * sigma0;
  const double outer2 = tuning.ringOuter * tuning.ringOuter * sigma0 * sigma0;
  const double reach2 = 4.5 * 4.5 * sigma0 * sigma0;
  // The samples within the ring's outer edge first, those beyond it only
  // for a candidate that passes the first look.
  auto collect = [&](double from2, double to2) {
    const int32_t reach = static_cast<int32_t>(std::min<double>(radius, std::sqrt(to2) + 1.0));
    for (int32_t dy = -(reach / step) * step; dy <= reach; dy += step) {
      const int32_t y = cy + dy;
      if (y < 0 || y >= picture.height) continue;
      for (int32_t dx = -(reach / step) * step; dx <= reach; dx += step) {
        const int32_t x = cx + dx;
        if (x < 0 || x >= picture.width) continue;
        Sample s;
        s.x = static_cast<float>(x - static_cast<double>(candidate.x));
        s.y = static_cast<float>(y - static_cast<double>(candidate.y));
        const double r2 = static_cast<double>(s.x) * s.x + static_cast<double>(s.y) * s.y;
        if (r2 <= from2 || r2 > to2) continue;
        const uint8_t* p = picture.At(x, y);
        const size_t at = static_cast<size_t>(y) * planes.width + x;
        for (int c = 0; c < 3; ++c) {
          s.j[c] = static_cast<float>(p[c]) - (takenNearby ? planes.taken[c][at] : 0.0f);
          if (p[c] >= clip) s.clipped |= static_cast<uint8_t>(1u << c);
        }
        if (r2 >= inner2 && r2 <= outer2 && s.clipped == 0) {
          ring.push_back(static_cast<int32_t>(samples.size()));
        }
        samples.push_back(s);
      }
    }
  };
  collect(-1.0, outer2);
  if (static_cast<int>(ring.size()) < tuning.minRingSamples) return false;

  // The surface per channel from the ring, its outliers left out of a
  // second fit; the noise is the largest channel's residual.
  double noise = 0.0;
  std::vector<double>& residuals = scratch.residuals;
  std::vector<double>& magnitudes = scratch.magnitudes;
  residuals.resize(ring.size());
  magnitudes.resize(ring.size());
  Bases& bases = scratch.bases;
  RingBases(samples, ring, sigma0, bases);
  double ringNormals[6][6];
  QuadraticNormals(bases, ring, ringNormals);
  for (int c = 0; c < 3; ++c) {
    double deviation = 0.0;
    if (!FitQuadratic(samples, bases, ring, c, ringNormals, lobe.surface[c], residuals.data(),
                      deviation)) {
      return false;
    }
    for (size_t n = 0; n < ring.size(); ++n) magnitudes[n] = std::fabs(residuals[n]);
    const double mad = MedianOf(magnitudes.data(), magnitudes.size());
    std::vector<int32_t>& kept = scratch.kept;
    kept.clear();
    for (size_t n = 0; n < ring.size(); ++n) {
      if (std::fabs(residuals[n]) <= tuning.trimDeviations * mad + 1.0) kept.push_back(ring[n]);
    }
    if (static_cast<int>(kept.size()) < tuning.minRingSamples) return false;
    double keptNormals[6][6];
    QuadraticNormals(bases, kept, keptNormals);
    if (!FitQuadratic(samples, bases, kept, c, keptNormals, lobe.surface[c], residuals.data(),
                      deviation)) {
      return false;
    }
    noise = std::max(noise, deviation);
  }
  lobe.ox = candidate.x;
  lobe.oy = candidate.y;
  lobe.unit = sigma0;
  auto excessFrom = [&](size_t first) {
    for (size_t i = first; i < samples.size(); ++i) {
      Sample& s = samples[i];
      const double u = s.x / sigma0;
      const double v = s.y / sigma0;
      for (int c = 0; c < 3; ++c) {
        const double* k = lobe.surface[c];
        s.e[c] = static_cast<float>(
            s.j[c] - (k[0] + k[1] * u + k[2] * v + k[3] * u * u + k[4] * u * v + k[5] * v * v));
      }
    }
  };
  excessFrom(0);

  // The lobe: its size first, then its centre from the excess it leaves,
  // then, when the excess is elongated, its shape. Most candidates of a
  // textured picture are bumps far fainter than its noise: judged first at
  // the candidate's own size, they are left before the fuller fits.
  std::vector<float>& g = scratch.g;
  std::vector<int32_t>& core = scratch.core;
  const double needed = std::max(tuning.minAmplitude, tuning.amplitudeInNoise * noise);
  {
    const AmplitudeFit quick = FitAmplitudes(samples, Round(0.0, 0.0, sigma0), tuning, g, core);
    if (!((quick.a[0] + quick.a[1] + quick.a[2]) / 3.0 >= tuning.quickShare * needed)) return false;
  }
  const size_t inner = samples.size();
  collect(outer2, reach2);
  excessFrom(inner);
  Best best;
  for (double f : kSizeSteps) TryShape(samples, Round(0.0, 0.0, sigma0 * f), tuning, g, core, best);
  if (!(best.fit.mse < std::numeric_limits<double>::infinity())) return false;
  // Its centre and shape change its amplitude by a little, seldom more.
  if (!((best.fit.a[0] + best.fit.a[1] + best.fit.a[2]) / 3.0 >= tuning.roundShare * needed)) {
    return false;
  }
  double sigma = 1.0 / std::sqrt(best.shape.ia);
  double w = 0.0, mx = 0.0, my = 0.0;
  for (const Sample& s : samples) {
    if (static_cast<double>(s.x) * s.x + static_cast<double>(s.y) * s.y > 6.25 * sigma * sigma) {
      continue;
    }
    const double excess = std::max(0.0, (static_cast<double>(s.e[0]) + s.e[1] + s.e[2]) / 3.0);
    w += excess;
    mx += excess * s.x;
    my += excess * s.y;
  }
  if (!(w > 0.0)) return false;
  mx /= w;
  my /= w;
  if (mx * mx + my * my <= sigma * sigma) {
    const Best round = best;
    best = Best{};
    for (double f : kSizeSteps) TryShape(samples, Round(mx, my, sigma0 * f), tuning, g, core, best);
    if (!(best.fit.mse <= round.fit.mse)) best = round;
    sigma = 1.0 / std::sqrt(best.shape.ia);
  }
  double sxx = 0.0, sxy = 0.0, syy = 0.0;
  w = 0.0;
  for (const Sample& s : samples) {
    const double dx = s.x - best.shape.px;
    const double dy = s.y - best.shape.py;
    if (dx * dx + dy * dy > 6.25 * sigma * sigma) continue;
    const double excess = std::max(0.0, (static_cast<double>(s.e[0]) + s.e[1] + s.e[2]) / 3.0);
    w += excess;
    sxx += excess * dx * dx;
    sxy += excess * dx * dy;
    syy += excess * dy * dy;
  }
  if (w > 0.0) {
    sxx /= w;
    sxy /= w;
    syy /= w;
    const double det = sxx * syy - sxy * sxy;
    const double half = 0.5 * (sxx + syy);
    const double root = std::sqrt(0.25 * (sxx - syy) * (sxx - syy) + sxy * sxy);
    if (det > 0.0 && half - root > 0.0 && (half + root) > kElongated * (half - root)) {
      // The shape of the excess at the area of the round lobe.
      const double area = sigma * sigma / std::sqrt(det);
      const Best round = best;
      for (double f : kElongationSteps) {
        const double k = 1.0 / (f * area * det);
        TryShape(samples, Shape{round.shape.px, round.shape.py, syy * k, -sxy * k, sxx * k}, tuning,
                 g, core, best);
      }
    }
  }

  // Is it a highlight?
  const AmplitudeFit& fit = best.fit;
  const bool clippedCore = fit.clippedShare > tuning.clippedCore;
  const double mean = (fit.a[0] + fit.a[1] + fit.a[2]) / 3.0;
  const double spread =
      std::max({fit.a[0], fit.a[1], fit.a[2]}) - std::min({fit.a[0], fit.a[1], fit.a[2]});
  if (!(mean >= tuning.minAmplitude) || mean < tuning.amplitudeInNoise * noise ||
      spread > (clippedCore ? tuning.whiteSpreadClipped : tuning.whiteSpread) * mean + 3.0) {
    return false;
  }
  OneMaterial(samples, ring, lobe);
  double residualLimit = tuning.maxResidual;
  if (lobe.oneMaterial) {
    const double strength =
        std::clamp((mean - tuning.strongAmplitude) / tuning.strongAmplitude, 0.0, 1.0);
    residualLimit += (tuning.maxResidualOneMaterial - tuning.maxResidual) * strength;
  }
  if (std::sqrt(fit.mse) > residualLimit * mean) return false;

  lobe.cx = candidate.x + best.shape.px;
  lobe.cy = candidate.y + best.shape.py;
  lobe.ia = best.shape.ia;
  lobe.ib = best.shape.ib;
  lobe.ic = best.shape.ic;
  const double det = lobe.ia * lobe.ic - lobe.ib * lobe.ib;
  lobe.sigma = 1.0 / std::sqrt(std::sqrt(det));
  for (int c = 0; c < 3; ++c) lobe.amplitude[c] = fit.a[c];
  lobe.meanAmplitude = mean;
  const double halfWidth = tuning.outerRadius * std::sqrt(lobe.ic / det);
  const double halfHeight = tuning.outerRadius * std::sqrt(lobe.ia / det);
  lobe.reach = PixelRect{
      std::max(static_cast<int32_t>(std::floor(lobe.cx - halfWidth)), 0),
      std::max(static_cast<int32_t>(std::floor(lobe.cy - halfHeight)), 0),
      std::min(static_cast<int32_t>(std::ceil(lobe.cx + halfWidth)) + 1, picture.width),
      std::min(static_cast<int32_t>(std::ceil(lobe.cy + halfHeight)) + 1, picture.height)};
  return lobe.reach.x0 < lobe.reach.x1 && lobe.reach.y0 < lobe.reach.y1;
}

void TakeOut(const PictureRows& picture, WorkPlanes& planes, const Lobe& lobe,
             const GentleTuning& tuning) {
  const PixelRect& r = lobe.reach;
  // The excess over the surface one pixel around the reach too, for the
  // 3 x 3 minima; NaN where every sample is clipped.
  const PixelRect e{std::max(r.x0 - 1, 0), std::max(r.y0 - 1, 0), std::min(r.x1 + 1, picture.width),
                    std::min(r.y1 + 1, picture.height)};
  const int32_t ew = e.x1 - e.x0;
  const int32_t eh = e.y1 - e.y0;
  const float none = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> excess(static_cast<size_t>(ew) * eh, none);
  ForRows(e.y0, e.y1, [&](int32_t y) {
    for (int32_t x = e.x0; x < e.x1; ++x) {
      const uint8_t* p = picture.At(x, y);
      const size_t at = static_cast<size_t>(y) * planes.width + x;
      double sum = 0.0;
      int count = 0;
      for (int c = 0; c < 3; ++c) {
        if (p[c] >= tuning.clipLevel) continue;
        sum += (p[c] - planes.taken[c][at]) - lobe.Surface(c, x, y);
        ++count;
      }
      if (count > 0)
        excess[static_cast<size_t>(y - e.y0) * ew + (x - e.x0)] = static_cast<float>(sum / count);
    }
  });
  const int32_t rw = r.x1 - r.x0;
  const int32_t rh = r.y1 - r.y0;
  const double limit = tuning.outerRadius * tuning.outerRadius;
  std::vector<float> model(static_cast<size_t>(rw) * rh, -1.0f);  // -1: outside
  std::vector<float> value(static_cast<size_t>(rw) * rh, 0.0f);
  std::vector<float> own(lobe.oneMaterial ? static_cast<size_t>(rw) * rh : 0, none);
  ForRows(r.y0, r.y1, [&](int32_t y) {
    for (int32_t x = r.x0; x < r.x1; ++x) {
      const double squaredDistance = lobe.DistanceSquared(x, y);
      if (squaredDistance > limit) continue;
      const size_t k = static_cast<size_t>(y - r.y0) * rw + (x - r.x0);
      const double m = lobe.meanAmplitude * NegExp(0.5 * squaredDistance);
      model[k] = static_cast<float>(m);
      float lowest = none;
      for (int32_t ny = std::max(y - 1, e.y0); ny <= std::min(y + 1, e.y1 - 1); ++ny) {
        for (int32_t nx = std::max(x - 1, e.x0); nx <= std::min(x + 1, e.x1 - 1); ++nx) {
          const float v = excess[static_cast<size_t>(ny - e.y0) * ew + (nx - e.x0)];
          if (!std::isnan(v) && (std::isnan(lowest) || v < lowest)) lowest = v;
        }
      }
      value[k] = static_cast<float>(std::isnan(lowest) ? m
                                                       : std::min(m, std::max<double>(lowest, 0.0) +
                                                                         tuning.excessSlack +
                                                                         tuning.excessShare * m));
      if (!lobe.oneMaterial) continue;
      const uint8_t* p = picture.At(x, y);
      const size_t at = static_cast<size_t>(y) * planes.width + x;
      double j[3];
      bool clipped = false;
      for (int c = 0; c < 3; ++c) {
        j[c] = p[c] - planes.taken[c][at];
        clipped = clipped || p[c] >= tuning.clipLevel;
      }
      const double hi = std::max({j[0], j[1], j[2]});
      const double lo = std::min({j[0], j[1], j[2]});
      if (clipped || hi - lo < 8.0 || HueDistance(HueDegrees(j[0], j[1], j[2]), lobe.hue) > 12.0) {
        continue;
      }
      // Within twice the lobe, and a few levels more, fading with it.
      const double cap = m * (2.0 + 8.0 / lobe.meanAmplitude);
      own[k] = static_cast<float>(std::clamp(lo - lobe.shade * (hi - lo), 0.0, cap));
    }
  });
  // Over one material, the pixels' own values, smoothed over their like.
  if (lobe.oneMaterial) {
    constexpr int32_t kSmooth = 4;
    double weights[2 * kSmooth + 1][2 * kSmooth + 1];
    for (int32_t dy = -kSmooth; dy <= kSmooth; ++dy) {
      for (int32_t dx = -kSmooth; dx <= kSmooth; ++dx) {
        weights[dy + kSmooth][dx + kSmooth] = NegExp((dx * dx + dy * dy) / 4.5);
      }
    }
    ForRows(0, rh, [&](int32_t y) {
      for (int32_t x = 0; x < rw; ++x) {
        const size_t k = static_cast<size_t>(y) * rw + x;
        if (std::isnan(own[k])) continue;
        double sum = 0.0, total = 0.0;
        for (int32_t ny = std::max(y - kSmooth, 0); ny <= std::min(y + kSmooth, rh - 1); ++ny) {
          for (int32_t nx = std::max(x - kSmooth, 0); nx <= std::min(x + kSmooth, rw - 1); ++nx) {
            const float v = own[static_cast<size_t>(ny) * rw + nx];
            if (std::isnan(v)) continue;
            const double wgt = weights[ny - y + kSmooth][nx - x + kSmooth];
            sum += wgt * v;
            total += wgt;
          }
        }
        value[k] = static_cast<float>(sum / total);
      }
    });
  }
  ForRows(r.y0, r.y1, [&](int32_t y) {
    for (int32_t x = r.x0; x < r.x1; ++x) {
      const size_t k = static_cast<size_t>(y - r.y0) * rw + (x - r.x0);
      if (model[k] < 0.0f) continue;
      const size_t at = static_cast<size_t>(y) * planes.width + x;
      planes.specular[at] += value[k];
      const double g = model[k] / lobe.meanAmplitude;
      for (int c = 0; c < 3; ++c) {
        planes.taken[c][at] += static_cast<float>(lobe.amplitude[c] * g);
      }
    }
  });
}

void LobeChanges(const PictureRows& picture, const WorkPlanes& planes, const Lobe& lobe,
                 const GentleTuning& tuning, std::vector<PixelChange>& changes) {
  const PixelRect& r = lobe.reach;
  const double limit = tuning.outerRadius * tuning.outerRadius;
  // Where the lobe is below 0.3 of its peak: squared distances above
  // 2 ln(1 / 0.3).
  constexpr double annulus = 2.4079456086518722;
  auto givenAt = [&](int32_t x, int32_t y) {
    const uint8_t* p = picture.At(x, y);
    const float s = planes.specular[static_cast<size_t>(y) * planes.width + x];
    const int32_t rounded = static_cast<int32_t>(std::lround(s));
    return std::clamp<int32_t>(rounded, 0, std::min({p[0], p[1], p[2]}));
  };
  // Per channel, a plane through the diffuse values around the lobe, where
  // most of that channel is unclipped: what its clipped samples are filled
  // with, shaded as the surface is.
  bool fills[3] = {false, false, false};
  double plane[3][3] = {};
  double lift[3] = {0.0, 0.0, 0.0};
  for (int c = 0; c < 3; ++c) {
    double a[3][3] = {};
    double b[3] = {};
    int32_t total = 0, unclipped = 0;
    for (int32_t y = r.y0; y < r.y1; ++y) {
      for (int32_t x = r.x0; x < r.x1; ++x) {
        const double squaredDistance = lobe.DistanceSquared(x, y);
        if (squaredDistance > limit || squaredDistance < annulus) continue;
        ++total;
        const uint8_t* p = picture.At(x, y);
        if (p[c] >= tuning.clipLevel) continue;
        ++unclipped;
        const double u = (x - lobe.cx) / lobe.sigma;
        const double v = (y - lobe.cy) / lobe.sigma;
        const double basis[3] = {1.0, u, v};
        const double d = p[c] - givenAt(x, y);
        for (int i = 0; i < 3; ++i) {
          for (int q = 0; q < 3; ++q) a[i][q] += basis[i] * basis[q];
          b[i] += basis[i] * d;
        }
      }
    }
    if (unclipped < 12 || 10 * unclipped < 7 * total) continue;
    if (!SolveLinear(a, b, plane[c])) continue;
    double squares = 0.0;
    for (int32_t y = r.y0; y < r.y1; ++y) {
      for (int32_t x = r.x0; x < r.x1; ++x) {
        const double squaredDistance = lobe.DistanceSquared(x, y);
        if (squaredDistance > limit || squaredDistance < annulus) continue;
        const uint8_t* p = picture.At(x, y);
        if (p[c] >= tuning.clipLevel) continue;
        const double u = (x - lobe.cx) / lobe.sigma;
        const double v = (y - lobe.cy) / lobe.sigma;
        const double d = p[c] - givenAt(x, y) - (plane[c][0] + plane[c][1] * u + plane[c][2] * v);
        squares += d * d;
      }
    }
    const double deviation = std::sqrt(squares / unclipped);
    lift[c] = std::max(0.0, 2.0 * deviation - 12.0);
    fills[c] = true;
  }
  for (int32_t y = r.y0; y < r.y1; ++y) {
    for (int32_t x = r.x0; x < r.x1; ++x) {
      if (lobe.DistanceSquared(x, y) > limit) continue;
      const uint8_t* p = picture.At(x, y);
      const int32_t s = givenAt(x, y);
      PixelChange change;
      change.x = x;
      change.y = y;
      bool any = false;
      int32_t specular = 0;
      for (int c = 0; c < 3; ++c) {
        int32_t d = p[c];
        if (p[c] < tuning.clipLevel) {
          d = p[c] - s;
        } else if (fills[c]) {
          const double u = (x - lobe.cx) / lobe.sigma;
          const double v = (y - lobe.cy) / lobe.sigma;
          const double fill = plane[c][0] + plane[c][1] * u + plane[c][2] * v + lift[c];
          d = std::clamp<int32_t>(static_cast<int32_t>(std::lround(fill)), p[c] - s, p[c]);
        }
        if (d < p[c]) {
          change.diffuse[c] = static_cast<int16_t>(d);
          specular = std::max(specular, p[c] - d);
          any = true;
        }
      }
      if (!any) continue;
      change.specular = static_cast<uint8_t>(specular);
      changes.push_back(change);
    }
  }
}

}  // namespace highlights::gentle
