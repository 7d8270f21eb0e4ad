/*
 * Scores separations of photographs and supplies the picture handling this needs. MeasureAsItIs
 * works from an input and its diffuse output alone, while AddKnownHighlights builds an input whose
 * added light is known and MeasureKnown compares a separation's outputs with that truth; the
 * caller runs the separation in between. Pictures are row-major RGB, with sample c of a pixel at
 * (y * width + x) * 3 + c. Sizes are not checked, so output vectors must match the picture they
 * are measured against.
 */
#include "tools/photo_quality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "image/dib_image.h"
#include "image/formats/image_formats.h"
#include "image/palette_widening.h"
#include "image/replacing_file.h"
#include "tools/fruit_scene.h"

namespace highlights {
namespace {

// The weights sum to 1, so the result stays on the 0 to 255 scale and the margin of 12 used below
// is in sample levels.
double Luminance(const uint8_t* rgb) { return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]; }

// One channel is enough, and the limit is strict: a step of 8 counts as unchanged, a step of 9 as
// changed.
bool Differs(const uint8_t* a, const uint8_t* b) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(a[c] - b[c]) > 8) return true;
  }
  return false;
}

// The smallest value within `radius` of every entry, along rows then columns.
std::vector<double> WindowMinimum(const std::vector<double>& values, int width, int height,
                                  int radius) {
  // The minimum over a square is the minimum of its row minima, so two one-dimensional passes give
  // the full window at a cost that grows with the radius, not its square. Windows are cut off at
  // the picture's edges.
  std::vector<double> rows(values.size()), out(values.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double m = std::numeric_limits<double>::infinity();
      for (int i = std::max(0, x - radius); i <= std::min(width - 1, x + radius); ++i)
        m = std::min(m, values[static_cast<size_t>(y) * width + i]);
      rows[static_cast<size_t>(y) * width + x] = m;
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double m = std::numeric_limits<double>::infinity();
      for (int j = std::max(0, y - radius); j <= std::min(height - 1, y + radius); ++j)
        m = std::min(m, rows[static_cast<size_t>(j) * width + x]);
      out[static_cast<size_t>(y) * width + x] = m;
    }
  }
  return out;
}

// The number of 8-connected regions of marked pixels.
size_t CountRegions(std::vector<uint8_t>& marked, int width, int height) {
  size_t regions = 0;
  std::vector<size_t> stack;
  for (size_t start = 0; start < marked.size(); ++start) {
    if (!marked[start]) continue;
    ++regions;
    // Marks are cleared when a pixel is pushed, not when it is popped, so each pixel enters the
    // stack at most once. This uses up the caller's array. The explicit stack keeps a large region
    // from exhausting the call stack.
    marked[start] = 0;
    stack.push_back(start);
    while (!stack.empty()) {
      const size_t p = stack.back();
      stack.pop_back();
      const int x = static_cast<int>(p % width), y = static_cast<int>(p / width);
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const size_t q = static_cast<size_t>(ny) * width + nx;
          if (marked[q]) {
            marked[q] = 0;
            stack.push_back(q);
          }
        }
      }
    }
  }
  return regions;
}

// A small, fixed generator: the same lobes on every build.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // Uniform on [0, 1).
  double Next() {
    // The state advances by a fixed step, wrapping modulo 2^64, and the mixing works on a copy, so
    // the sequence depends on the seed alone.
    state_ += 0x9e3779b97f4a7c15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and never 1.
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }
  double Between(double low, double high) { return low + (high - low) * Next(); }

 private:
  uint64_t state_;
};

// Clamping comes before the narrowing cast, which would otherwise wrap: 300 becomes 255, not 44.
uint8_t ToByte(double value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0l, 255l));
}

// One axis of a resampling: for every output position the input positions
// and their weights.
struct Taps {
  // weights[o][i] applies to input position first[o] + i, and the weights of one output position
  // sum to 1.
  std::vector<int> first;
  std::vector<std::vector<double>> weights;
};

// Shrinking 5 to 2 gives a scale of 2.5: output 0 covers inputs 0 to 2.5 with overlaps 1, 1 and
// 0.5, normalised to 0.4, 0.4 and 0.2.
Taps AxisTaps(int from, int to) {
  Taps taps;
  const double scale = static_cast<double>(from) / to;
  for (int o = 0; o < to; ++o) {
    std::vector<double> w;
    int first = 0;
    if (scale >= 1.0) {
      // The input span the output pixel covers, each input pixel by its overlap.
      const double a = o * scale, b = (o + 1) * scale;
      first = static_cast<int>(std::floor(a));
      // The test against from keeps a span whose end rounds up past the input from reading beyond
      // it.
      for (int i = first; i < from && i < b; ++i)
        w.push_back(std::min<double>(i + 1, b) - std::max<double>(i, a));
    } else {
      // Pixel centres are aligned, not corners. Growing 2 to 4 puts output 1 at 0.25, so it takes
      // 0.75 of input 0 and 0.25 of input 1; output 0 falls at -0.25 and is clamped to input 0.
      const double centre = (o + 0.5) * scale - 0.5;
      // Stopping at from - 2 leaves room for the second tap at first + 1.
      first = std::clamp(static_cast<int>(std::floor(centre)), 0, std::max(0, from - 2));
      const double t = std::clamp(centre - first, 0.0, 1.0);
      w = {1.0 - t, t};
      // A single input position has no neighbour, so the second tap must go.
      if (from == 1) w = {1.0};
    }
    double sum = 0.0;
    for (double v : w) sum += v;
    for (double& v : w) v /= sum;
    taps.first.push_back(first);
    taps.weights.push_back(std::move(w));
  }
  return taps;
}

}  // namespace

AsItIsFigures MeasureAsItIs(const ColourPicture& input, const std::vector<uint8_t>& diffuse) {
  const int width = input.width, height = input.height;
  const size_t n = static_cast<size_t>(width) * height;
  std::vector<uint8_t> changed(n);
  std::vector<double> unchangedLuminance(n);
  size_t changedCount = 0;
  for (size_t p = 0; p < n; ++p) {
    changed[p] = Differs(&input.rgb[3 * p], &diffuse[3 * p]);
    changedCount += changed[p];
    // Infinity keeps a changed pixel from ever being the darkest of its window, so only unchanged
    // ones set the reference.
    unchangedLuminance[p] =
        changed[p] ? std::numeric_limits<double>::infinity() : Luminance(&input.rgb[3 * p]);
  }
  const std::vector<double> darkest = WindowMinimum(unchangedLuminance, width, height, 4);
  std::vector<uint8_t> holes(n);
  for (size_t p = 0; p < n; ++p) {
    holes[p] = changed[p] && Luminance(&diffuse[3 * p]) < darkest[p] - 12.0;
  }
  AsItIsFigures f;
  f.changed = n == 0 ? 0.0 : static_cast<double>(changedCount) / n;
  // Scaled to a million pixels so that photographs of different sizes compare: 3 regions in 640 x
  // 480 give about 9.8.
  f.holesPerMpixel = n == 0 ? 0.0 : CountRegions(holes, width, height) * 1e6 / n;
  return f;
}

KnownHighlights AddKnownHighlights(const ColourPicture& diffuse, uint64_t seed, int count) {
  KnownHighlights k;
  k.diffuse = diffuse;
  const int width = diffuse.width, height = diffuse.height;
  k.specular.assign(static_cast<size_t>(width) * height, 0.0f);
  std::vector<double> sum(k.specular.size(), 0.0);
  Random random(seed);
  for (int lobe = 0; lobe < count; ++lobe) {
    // Each lobe draws centre x, centre y, sigma and peak in this order; changing the order or
    // number of draws changes every picture made from a given seed.
    const double cx = random.Between(0, width), cy = random.Between(0, height);
    // Uniform in the logarithm, so half the lobes are expected below a sigma of about 8.7, the
    // geometric mean of 3 and 25.
    const double sigma = std::exp(random.Between(std::log(3.0), std::log(25.0)));
    const double peak = random.Between(60, 220);
    // At four sigma a lobe has fallen to exp(-8) of its peak, under 0.1 of a level even for a peak
    // of 220, so cutting it there leaves no visible edge.
    const int reach = static_cast<int>(std::ceil(4 * sigma));
    for (int y = std::max(0, static_cast<int>(cy) - reach);
         y <= std::min(height - 1, static_cast<int>(cy) + reach); ++y) {
      for (int x = std::max(0, static_cast<int>(cx) - reach);
           x <= std::min(width - 1, static_cast<int>(cx) + reach); ++x) {
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        sum[static_cast<size_t>(y) * width + x] +=
            peak * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
      }
    }
  }
  k.input = diffuse;
  for (size_t p = 0; p < sum.size(); ++p) {
    // The cap applies to the sum of overlapping lobes. The stored light is not reduced where the
    // input saturates: diffuse 200 plus light 100 gives input 255 but specular 100.
    const double s = std::min(255.0, sum[p]);
    k.specular[p] = static_cast<float>(s);
    for (int c = 0; c < 3; ++c) k.input.rgb[3 * p + c] = ToByte(diffuse.rgb[3 * p + c] + s);
  }
  return k;
}

// Pixels are split by the true added light: above 4 they count as lit, below 1 as clean, and those
// between count nowhere. Harm is judged against the input, since a clean pixel should pass through
// unaltered.
KnownFigures MeasureKnown(const KnownHighlights& truth, const std::vector<uint8_t>& diffuseOut,
                          const std::vector<uint8_t>& specularOut) {
  double lit = 0, recovered = 0, added = 0, squares = 0, clean = 0, harmed = 0, dark = 0;
  for (size_t p = 0; p < truth.specular.size(); ++p) {
    const double s = truth.specular[p];
    const uint8_t* out = &diffuseOut[3 * p];
    const uint8_t* d = &truth.diffuse.rgb[3 * p];
    if (s > 4) {
      lit += 1;
      added += s;
      // Capped at the true light so that excess earns nothing: for a true 100, an output of 130
      // adds 100 and one of 60 adds 60.
      recovered += std::min<double>(specularOut[p], s);
      for (int c = 0; c < 3; ++c) squares += (out[c] - d[c]) * (out[c] - d[c]);
      dark += Luminance(out) < Luminance(d) - 12.0;
    } else if (s < 1) {
      clean += 1;
      harmed += Differs(out, &truth.input.rgb[3 * p]);
    }
  }
  KnownFigures f;
  // Without lit pixels recall and PSNR have no meaning and become NaN, which callers must expect
  // when averaging. An exact match gives infinity; an error of 5 in every lit sample gives about
  // 34.2 dB.
  f.recall = added == 0 ? std::nan("") : recovered / added;
  f.psnr = lit == 0 ? std::nan("")
           : squares == 0 ? INFINITY
                          : 10.0 * std::log10(255.0 * 255.0 * 3 * lit / squares);
  f.harm = clean == 0 ? 0.0 : harmed / clean;
  f.dark = lit == 0 ? 0.0 : dark / lit;
  return f;
}

// The height is rounded and kept at 1 or more: 5640 x 3172 at width 1000 becomes 562 high. Each
// axis then picks averaging or interpolation by itself. The picture must not be empty.
ColourPicture ScaledToWidth(const ColourPicture& picture, int width) {
  const int height = std::max(
      1, static_cast<int>(std::lround(static_cast<double>(picture.height) * width / picture.width)));
  const Taps across = AxisTaps(picture.width, width), down = AxisTaps(picture.height, height);
  // Along the rows first, in double, then down the columns.
  std::vector<double> rows(static_cast<size_t>(picture.height) * width * 3);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        double v = 0.0;
        for (size_t i = 0; i < across.weights[x].size(); ++i)
          v += across.weights[x][i] *
               picture.rgb[(static_cast<size_t>(y) * picture.width + across.first[x] + i) * 3 + c];
        rows[(static_cast<size_t>(y) * width + x) * 3 + c] = v;
      }
    }
  }
  ColourPicture out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        double v = 0.0;
        for (size_t i = 0; i < down.weights[y].size(); ++i)
          v += down.weights[y][i] * rows[((down.first[y] + i) * width + x) * 3 + c];
        // Rounding happens once, after both passes, so the intermediate rows add no rounding error
        // of their own.
        out.rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = ToByte(v);
      }
    }
  }
  return out;
}

const std::vector<SamplePhoto>& SamplePhotos() {
  static const std::vector<SamplePhoto> photos = {
      {"Aqua", "nature/Aqua.jpg", true},
      {"Blinds", "nature/Blinds.jpg", false},
      {"Dune", "nature/Dune.jpg", false},
      {"FreshFlower", "nature/FreshFlower.jpg", false},
      {"Garden", "nature/Garden.jpg", false},
      {"GreenMeadow", "nature/GreenMeadow.jpg", false},
      {"LadyBird", "nature/LadyBird.jpg", false},
      {"RainDrops", "nature/RainDrops.jpg", true},
      {"Storm", "nature/Storm.jpg", false},
      {"TwoWings", "nature/TwoWings.jpg", false},
      {"Wood", "nature/Wood.jpg", false},
      {"YellowFlower", "nature/YellowFlower.jpg", false},
      {"Elephants", "abstract/Elephants_5640x3172.jpg", false},
  };
  return photos;
}

bool ReadColourPicture(const std::string& path, ColourPicture& picture, std::string& reason) {
  formats::DecodedImage decoded = formats::ReadImageFile(path.c_str());
  if (!decoded.status.ok()) {
    reason = decoded.status.Describe();
    return false;
  }
  std::unique_ptr<DibImage> image = std::move(decoded.image);
  // The widened copy is made before reset releases the old bitmap, so reading from it here is
  // valid. The picture is filled in only after the null check, so a failure leaves it as it was.
  if (image->header.biBitCount != 24) image.reset(WidenToTrueColour(*image));
  if (image == nullptr) {
    reason = "out of memory";
    return false;
  }
  picture.width = image->header.biWidth;
  picture.height = image->header.biHeight;
  picture.rgb = DibToColourLayer(*image);
  return true;
}

bool WritePicture(const std::string& path, int width, int height, const std::vector<uint8_t>& data,
                  int channels) {
  const std::optional<formats::Format> format = formats::FormatForPath(path);
  if (!format) return false;
  const std::unique_ptr<DibImage> image =
      channels == 1 ? GreyLayerToDib(width, height, data) : ColourLayerToDib(width, height, data);
  if (image == nullptr) return false;
  PendingOutput output(path.c_str());
  // The order matters: Commit is reached only once the stream is open and the whole image has been
  // written without error.
  return output.stream() != nullptr && formats::WriteImage(*image, *format, output.stream()).ok() &&
         output.Commit();
}

}  // namespace highlights
