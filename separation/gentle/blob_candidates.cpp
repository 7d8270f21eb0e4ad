#include "separation/gentle/blob_candidates.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "separation/gentle/gentle_math.h"
#include "separation/parallel.h"

namespace highlights::gentle {
namespace {

constexpr int32_t kRowsPerPiece = 16;

// Calls work(y, scratch) for every row, pieces of rows side by side, each
// piece with its own default-made Scratch for its rows to reuse.
template <typename Scratch, typename RowWork>
void ForEachRowWith(int32_t height, const RowWork& work) {
  const int32_t pieces = (height + kRowsPerPiece - 1) / kRowsPerPiece;
  ParallelFor(pieces, [&](int32_t piece) {
    Scratch scratch{};
    const int32_t end = std::min(height, (piece + 1) * kRowsPerPiece);
    for (int32_t y = piece * kRowsPerPiece; y < end; ++y) work(y, scratch);
  });
}

template <typename RowWork>
void ForEachRow(int32_t height, const RowWork& work) {
  struct None {};
  ForEachRowWith<None>(height, [&](int32_t y, None&) { work(y); });
}

// The half-size picture of the pixels' smallest samples, into `half`;
// whether any pixel has colour, over every pixel (the odd last row and
// column too), found in the same pass.
void HalfOfMinimum(const PictureRows& picture, Plane& half, bool& hasColour) {
  half.width = picture.width / 2;
  half.height = picture.height / 2;
  half.values.resize(static_cast<size_t>(half.width) * half.height);
  const int32_t pairs = (picture.height + 1) / 2;
  std::vector<uint8_t> colourInPair(static_cast<size_t>(pairs), 0);
  ForEachRow(pairs, [&](int32_t y) {
    const uint8_t* top = picture.At(0, 2 * y);
    const uint8_t* bottom = 2 * y + 1 < picture.height ? picture.At(0, 2 * y + 1) : top;
    int any = 0;
    if (y < half.height) {
      float* out = half.values.data() + static_cast<size_t>(y) * half.width;
      for (int32_t x = 0; x < half.width; ++x) {
        const uint8_t* a = top + 6 * x;
        const uint8_t* b = bottom + 6 * x;
        int sum = 0;
        for (const uint8_t* p : {a, a + 3, b, b + 3}) {
          const int lo = std::min({p[0], p[1], p[2]});
          any |= std::max({p[0], p[1], p[2]}) - lo;
          sum += lo;
        }
        out[x] = 0.25f * static_cast<float>(sum);
      }
    }
    // The rest of the two rows: the odd last column, or a last row alone.
    for (const uint8_t* row : {top, bottom}) {
      for (int32_t x = y < half.height ? 2 * half.width : 0; x < picture.width; ++x) {
        const uint8_t* p = row + 3 * x;
        any |= std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
      }
    }
    colourInPair[y] = any != 0;
  });
  hasColour = std::find(colourInPair.begin(), colourInPair.end(), 1) != colourInPair.end();
}

// The half-size picture of `plane`, into `half`.
void HalfOf(const Plane& plane, Plane& half) {
  half.width = plane.width / 2;
  half.height = plane.height / 2;
  half.values.resize(static_cast<size_t>(half.width) * half.height);
  ForEachRow(half.height, [&](int32_t y) {
    const float* top = plane.values.data() + static_cast<size_t>(2 * y) * plane.width;
    const float* bottom = top + plane.width;
    float* out = half.values.data() + static_cast<size_t>(y) * half.width;
    for (int32_t x = 0; x < half.width; ++x) {
      out[x] = 0.25f * ((top[2 * x] + top[2 * x + 1]) + (bottom[2 * x] + bottom[2 * x + 1]));
    }
  });
}

// The taps of a Gaussian blur of `sigma`, 3 sigma either side.
std::vector<float> GaussianTaps(double sigma) {
  const int32_t radius = static_cast<int32_t>(std::ceil(3.0 * sigma));
  std::vector<float> taps(2 * radius + 1);
  double total = 0.0;
  for (int32_t k = -radius; k <= radius; ++k) total += NegExp(0.5 * k * k / (sigma * sigma));
  for (int32_t k = -radius; k <= radius; ++k) {
    taps[k + radius] = static_cast<float>(NegExp(0.5 * k * k / (sigma * sigma)) / total);
  }
  return taps;
}

// One blur of a piece of rows, through the piece's own scratch.
struct PieceBlur {
  std::vector<float> across;  // the rows the piece's outputs reach, blurred along
  std::vector<float> padded;
  std::vector<const float*> rows;
  std::vector<float> out;
};

// Rows [y0, y1) of the Gaussian blur of `plane` by `taps`, with the edges'
// pixels repeated, into blur.out: first along the rows the outputs reach,
// then down. Every output is the sum of its taps in one order, so the blur
// is the same whatever rows a piece holds and whichever kernels run.
void BlurRows(const Plane& plane, const std::vector<float>& taps, const BlurKernels& kernels,
              int32_t y0, int32_t y1, PieceBlur& blur) {
  const int32_t w = plane.width;
  const int32_t h = plane.height;
  const int32_t tapCount = static_cast<int32_t>(taps.size());
  const int32_t radius = tapCount / 2;
  const int32_t first = std::max(y0 - radius, 0);
  const int32_t last = std::min(y1 - 1 + radius, h - 1);
  blur.across.resize(static_cast<size_t>(last - first + 1) * w);
  blur.padded.resize(static_cast<size_t>(w) + 2 * radius);
  blur.rows.resize(tapCount);
  for (int32_t y = first; y <= last; ++y) {
    const float* row = plane.values.data() + static_cast<size_t>(y) * w;
    for (int32_t x = -radius; x < w + radius; ++x) {
      blur.padded[x + radius] = row[std::clamp(x, 0, w - 1)];
    }
    for (int32_t k = 0; k < tapCount; ++k) blur.rows[k] = blur.padded.data() + k;
    kernels.weightedSum(blur.across.data() + static_cast<size_t>(y - first) * w, blur.rows.data(),
                        taps.data(), tapCount, w);
  }
  blur.out.resize(static_cast<size_t>(y1 - y0) * w);
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t k = 0; k < tapCount; ++k) {
      const int32_t source = std::clamp(y + k - radius, 0, h - 1);
      blur.rows[k] = blur.across.data() + static_cast<size_t>(source - first) * w;
    }
    kernels.weightedSum(blur.out.data() + static_cast<size_t>(y - y0) * w, blur.rows.data(),
                        taps.data(), tapCount, w);
  }
}

// The response of a size on its level, 2 x (blur by `fine` - blur by
// `coarse`), into `response`. Pieces of rows side by side, each blurring
// only the rows it needs in its own scratch: the blurs never pass through
// memory as whole planes, and a piece's rows stay in the caches from the
// level's samples to the response. The pieces' rows are a third of one
// thread's share, so that every thread has a few.
void ResponseInto(const Plane& plane, const std::vector<float>& fine,
                  const std::vector<float>& coarse, const BlurKernels& kernels, Plane& response) {
  const int32_t w = plane.width;
  const int32_t h = plane.height;
  response.width = w;
  response.height = h;
  response.values.resize(static_cast<size_t>(w) * h);
  const int32_t shares = 3 * std::max(ArenaThreads(), 1);
  const int32_t perPiece = std::clamp((h + shares - 1) / shares, kRowsPerPiece, 256);
  const int32_t pieces = (h + perPiece - 1) / perPiece;
  ParallelFor(pieces, [&](int32_t piece) {
    const int32_t y0 = piece * perPiece;
    const int32_t y1 = std::min(h, y0 + perPiece);
    PieceBlur a, b;
    BlurRows(plane, fine, kernels, y0, y1, a);
    BlurRows(plane, coarse, kernels, y0, y1, b);
    float* out = response.values.data() + static_cast<size_t>(y0) * w;
    const size_t n = static_cast<size_t>(y1 - y0) * w;
    for (size_t k = 0; k < n; ++k) out[k] = 2.0f * (a.out[k] - b.out[k]);
  });
}

// The level whose pixels a size is searched on: sigma of 1.1 to 2.2 of its
// pixels, from the half-size picture on (the smallest size, 3, at 1.5).
int LevelOf(double sigma) {
  int level = 1;
  while (sigma / static_cast<double>(1 << (level + 1)) >= 1.1) ++level;
  return level;
}

// Sigma in a level's pixels for a blur of `sigma` pixels of the picture,
// less what the level's means have blurred already.
double SigmaOnLevel(double sigma, int level) {
  const double scale = static_cast<double>(1 << level);
  const double done = (scale * scale - 1.0) / 12.0;
  return std::sqrt(std::max(sigma * sigma - done, 0.25)) / scale;
}

// The response of `scale` nearest a point of the picture, highest over the
// 3 x 3 around it.
float NearbyMaximum(const ScaleResponse& s, double fx, double fy) {
  const double size = static_cast<double>(1 << s.level);
  const int32_t cx = static_cast<int32_t>(std::floor((fx + 0.5) / size));
  const int32_t cy = static_cast<int32_t>(std::floor((fy + 0.5) / size));
  float best = -1e30f;
  for (int32_t y = std::max(cy - 1, 0); y <= std::min(cy + 1, s.response.height - 1); ++y) {
    for (int32_t x = std::max(cx - 1, 0); x <= std::min(cx + 1, s.response.width - 1); ++x) {
      best = std::max(best, s.response.at(x, y));
    }
  }
  return best;
}

// Where the parabola through three values peaks, within half a step.
double PeakOffset(float before, float at, float after) {
  const double curve = static_cast<double>(before) - 2.0 * at + after;
  if (!(curve < 0.0)) return 0.0;
  return std::clamp(0.5 * (static_cast<double>(before) - after) / curve, -0.5, 0.5);
}

// A Gaussian bump of sigma b gives the largest difference of Gaussians
// at sigma s and 1.5 s for s^2 = b^2 / (1 + 1.5) x 2 / 1.5, about 0.82 b:
// the bump a size finds is this much larger.
constexpr double kBlobPerScale = 1.2247448713915890;

bool CandidateOrder(const Candidate& a, const Candidate& b) {
  if (a.response != b.response) return a.response > b.response;
  if (a.scale != b.scale) return a.scale < b.scale;
  if (a.y != b.y) return a.y < b.y;
  return a.x < b.x;
}

}  // namespace

CandidateSearch FindCandidates(const PictureRows& picture, const GentleTuning& tuning,
                               const BlurKernels& kernels, CandidateBuffers& buffers) {
  CandidateSearch search;
  std::vector<Plane>& levels = buffers.levels;
  if (levels.size() < 2) levels.resize(2);
  HalfOfMinimum(picture, levels[1], search.hasColour);
  if (!search.hasColour) return search;

  // The pyramid, as deep as the largest size needs and the picture allows.
  std::vector<double> sigmas;
  double sigma = tuning.firstSigma;
  for (int i = 0; i <= tuning.sigmaCount; ++i, sigma *= tuning.sigmaFactor) sigmas.push_back(sigma);
  constexpr int32_t kSmallestLevel = 8;
  const int deepest = LevelOf(sigmas[tuning.sigmaCount - 1]);
  int32_t levelCount = 2;
  while (levelCount <= deepest && levels[levelCount - 1].width >= 2 * kSmallestLevel &&
         levels[levelCount - 1].height >= 2 * kSmallestLevel) {
    if (static_cast<int32_t>(levels.size()) <= levelCount) levels.resize(levelCount + 1);
    HalfOf(levels[levelCount - 1], levels[levelCount]);
    ++levelCount;
  }

  // Each size's response on its level.
  std::vector<ScaleResponse>& scales = buffers.scales;
  scales.resize(tuning.sigmaCount);
  for (int i = 0; i < tuning.sigmaCount; ++i) {
    scales[i].response.width = scales[i].response.height = 0;
    scales[i].level = LevelOf(sigmas[i]);
    scales[i].sigma = sigmas[i];
  }
  for (int i = 0; i < tuning.sigmaCount; ++i) {
    const int level = scales[i].level;
    if (level >= levelCount || levels[level].width < kSmallestLevel ||
        levels[level].height < kSmallestLevel) {
      continue;
    }
    ResponseInto(levels[level], GaussianTaps(SigmaOnLevel(sigmas[i], level)),
                 GaussianTaps(SigmaOnLevel(sigmas[i + 1], level)), kernels, scales[i].response);
  }

  // Peaks: above the floor, highest of the 5 x 5 places around (the first
  // in reading order among equals) and of the neighbouring sizes there, and
  // standing out of the texture around them: a peak among many of its like
  // (foliage, a painting's brushwork) is no highlight, and its fit, which
  // would say so, costs far more than this look at the ring around it.
  const float floor = static_cast<float>(tuning.minResponse);
  for (int i = 0; i < tuning.sigmaCount; ++i) {
    const Plane& r = scales[i].response;
    if (r.width == 0 || r.height == 0) continue;
    const double size = static_cast<double>(1 << scales[i].level);
    std::vector<std::pair<int32_t, int32_t>> ring;
    {
      const double blob = scales[i].sigma * kBlobPerScale / size;
      const double inner = tuning.ringInner * blob, outer = tuning.ringOuter * blob;
      const int32_t reach = static_cast<int32_t>(std::ceil(outer));
      for (int32_t dy = -reach; dy <= reach; ++dy) {
        for (int32_t dx = -reach; dx <= reach; ++dx) {
          const double squaredDistance =
              static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
          if (squaredDistance >= inner * inner && squaredDistance <= outer * outer)
            ring.push_back({dx, dy});
        }
      }
    }
    int32_t ringReach = 0;
    for (const auto& [dx, dy] : ring) ringReach = std::max({ringReach, std::abs(dx), std::abs(dy)});
    // Whether the peak is at least textureRatio times the median of the
    // ring's magnitudes, the median being the middle one (rank n / 2 of n):
    // a median an edge crossing part of the ring does not move. Scaling by
    // a positive factor keeps the order of the magnitudes, rounded or not,
    // so the median passes exactly when more than n / 2 of them pass:
    // counted, they need no sorting, and the count stops once it is sure.
    auto standsOut = [&](int32_t x, int32_t y, float v) {
      if (!(tuning.textureRatio > 0.0)) return true;
      // Near an edge only the ring's places inside the level count.
      const bool inside = x >= ringReach && y >= ringReach && x + ringReach < r.width &&
                          y + ringReach < r.height;
      auto counts = [&](int32_t nx, int32_t ny) {
        return inside || (nx >= 0 && ny >= 0 && nx < r.width && ny < r.height);
      };
      size_t count = ring.size();
      if (!inside) {
        count = 0;
        for (const auto& [dx, dy] : ring) count += counts(x + dx, y + dy) ? 1 : 0;
      }
      if (count == 0) return true;
      const size_t needed = count / 2 + 1;
      const size_t mayFail = count - needed;
      size_t pass = 0, fail = 0;
      for (const auto& [dx, dy] : ring) {
        const int32_t nx = x + dx, ny = y + dy;
        if (!counts(nx, ny)) continue;
        if (tuning.textureRatio * static_cast<double>(std::fabs(r.at(nx, ny))) <= v) {
          if (++pass == needed) return true;
        } else if (++fail > mayFail) {
          return false;
        }
      }
      return false;
    };
    std::vector<std::vector<Candidate>> rows(static_cast<size_t>(r.height));
    ForEachRow(r.height, [&](int32_t y) {
      for (int32_t x = 0; x < r.width; ++x) {
        const float v = r.at(x, y);
        if (!(v > floor)) continue;
        bool peak = true;
        for (int32_t ny = std::max(y - 2, 0); peak && ny <= std::min(y + 2, r.height - 1); ++ny) {
          for (int32_t nx = std::max(x - 2, 0); nx <= std::min(x + 2, r.width - 1); ++nx) {
            const float n = r.at(nx, ny);
            const bool earlier = ny < y || (ny == y && nx < x);
            if (n > v || (earlier && n == v)) {
              peak = false;
              break;
            }
          }
        }
        if (!peak) continue;
        const double dx =
            x > 0 && x + 1 < r.width ? PeakOffset(r.at(x - 1, y), v, r.at(x + 1, y)) : 0.0;
        const double dy =
            y > 0 && y + 1 < r.height ? PeakOffset(r.at(x, y - 1), v, r.at(x, y + 1)) : 0.0;
        const double fx = (x + dx + 0.5) * size - 0.5;
        const double fy = (y + dy + 0.5) * size - 0.5;
        if ((i > 0 && scales[i - 1].response.width != 0 &&
             NearbyMaximum(scales[i - 1], fx, fy) > v) ||
            (i + 1 < tuning.sigmaCount && scales[i + 1].response.width != 0 &&
             NearbyMaximum(scales[i + 1], fx, fy) > v)) {
          continue;
        }
        // The ring last: it costs the most of these looks.
        if (!standsOut(x, y, v)) continue;
        rows[y].push_back(Candidate{v, i, static_cast<float>(fx), static_cast<float>(fy),
                                    static_cast<float>(scales[i].sigma * kBlobPerScale)});
      }
    });
    for (const std::vector<Candidate>& row : rows) {
      search.candidates.insert(search.candidates.end(), row.begin(), row.end());
    }
  }
  std::sort(search.candidates.begin(), search.candidates.end(), CandidateOrder);
  return search;
}

}  // namespace highlights::gentle
