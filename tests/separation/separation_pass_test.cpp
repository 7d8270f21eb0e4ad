// The fast separation pass against the literal reference stages, byte for
// byte, on pseudo-random images of several kinds, sizes and thresholds, at
// thread counts 1, 2, 3, 8 and 12 and with every instruction set this machine
// has. The kinds are built to reach the cases where a fast stage could go
// wrong: 100 and 101 clusters, clusters whose pixels are all too grey to be
// gathered, labels that end empty, equally near centres, runs of equal
// pixels.
#include <bit>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "separation/fast/ratio_select.h"
#include "separation/reference/reference_stages.h"
#include "tests/support/separation_fixtures.h"

namespace {

using fixtures::Random;
using highlights::InstructionSet;
namespace reference = highlights::reference;

struct Image {
  std::string kind;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> samples;  // column-major red, green, blue
  double ownThreshold = 0.0;     // a threshold the image is made for, if any
};

void SetPixel(Image& image, size_t p, uint8_t r, uint8_t g, uint8_t b) {
  image.samples[3 * p] = r;
  image.samples[3 * p + 1] = g;
  image.samples[3 * p + 2] = b;
}

void SetPixel(Image& image, size_t p, const std::array<uint8_t, 3>& rgb) {
  SetPixel(image, p, rgb[0], rgb[1], rgb[2]);
}

// Three samples from low .. low + span - 1, drawn red first. (Drawn inside
// a call's arguments, their order would be the compiler's choice.)
std::array<uint8_t, 3> Draw(Random& random, uint32_t low, uint32_t span) {
  std::array<uint8_t, 3> rgb;
  for (uint8_t& sample : rgb) sample = static_cast<uint8_t>(low + random.Below(span));
  return rgb;
}

Image Blank(const char* kind, int width, int height) {
  return Image{kind, width, height, std::vector<uint8_t>(3 * size_t(width) * height, 0)};
}

// Every sample independent.
Image Noise(int width, int height, Random& random) {
  Image image = Blank("noise", width, height);
  for (uint8_t& sample : image.samples) sample = random.Byte();
  return image;
}

// A few colours, bright and dark, each pixel often a repeat of the one
// before: runs of equal pixels and many equal points.
Image Palette(int width, int height, Random& random) {
  Image image = Blank("palette", width, height);
  uint8_t colours[6][3];
  for (auto& colour : colours) {
    const bool dark = random.Below(3) == 0;
    for (uint8_t& c : colour)
      c = static_cast<uint8_t>(dark ? random.Below(40) : 60 + random.Below(196));
  }
  const size_t n = size_t(width) * height;
  for (size_t p = 0; p < n; ++p) {
    if (p > 0 && random.Below(2) == 0) {
      std::memcpy(&image.samples[3 * p], &image.samples[3 * p - 3], 3);
    } else {
      const uint8_t* c = colours[random.Below(6)];
      SetPixel(image, p, c[0], c[1], c[2]);
    }
  }
  return image;
}

// A dark picture with `count` bright pixels of random colours: with a tiny
// threshold each of them leads a cluster of its own.
Image FewHighlights(int width, int height, size_t count, Random& random) {
  Image image = Blank(count == 100   ? "100 highlights"
                      : count == 101 ? "101 highlights"
                                     : "few",
                      width, height);
  const size_t n = size_t(width) * height;
  for (size_t p = 0; p < n; ++p) SetPixel(image, p, Draw(random, 0, 16));
  for (size_t placed = 0; placed < count && placed < n; ++placed) {
    SetPixel(image, placed * (n / count), Draw(random, 100, 156));
  }
  return image;
}

// A black picture with `count` bright pixels of random colours: at a tiny
// threshold each of them leads a cluster of its own, and no other pixel
// is a highlight.
Image BrightOnBlack(int width, int height, size_t count, Random& random) {
  Image image = Blank("bright on black", width, height);
  const size_t n = size_t(width) * height;
  for (size_t placed = 0; placed < count; ++placed) {
    SetPixel(image, placed * (n / count), Draw(random, 100, 156));
  }
  return image;
}

// Black, near-grey bright pixels whose range stays far below the mean
// minimum (their clusters gather no ratio), and some strongly coloured ones.
Image GreyHighlights(int width, int height, Random& random) {
  Image image = Blank("grey", width, height);
  const size_t n = size_t(width) * height;
  for (size_t p = 0; p < n; ++p) {
    const uint32_t kind = random.Below(10);
    if (kind < 4) {
      const uint8_t base = static_cast<uint8_t>(180 + random.Below(60));
      const uint8_t green = static_cast<uint8_t>(base + random.Below(4));
      const uint8_t blue = static_cast<uint8_t>(base - random.Below(4));
      SetPixel(image, p, base, green, blue);
    } else if (kind < 5) {
      SetPixel(image, p, static_cast<uint8_t>(150 + random.Below(100)), 140, 250);
    }
  }
  return image;
}

// Six bright pixels along a line of colours and black ones after them. At
// the threshold 0.18 the grouping makes three clusters, and the second
// cluster's two pixels both lie nearer to the other centres: label 2 ends
// with no pixel.
Image EmptyLabel() {
  Image image = Blank("empty label", 1, 32);
  const uint8_t reds[] = {197, 134, 138, 99, 143, 106};
  for (size_t p = 0; p < 6; ++p) SetPixel(image, p, reds[p], 80, 100);
  image.ownThreshold = 0.18;
  return image;
}

// Three highlight pixels whose shifted samples total 128, so that every
// chromaticity is a short binary fraction and the distances below are
// exact: minima 24 among seven grey pixels of minimum 8 and six black ones
// make meanMin exactly 8, and the points are (1/16, 1/2), (1/16, 5/8) and
// (1/16, 11/16). At the threshold 0.15 the first two form a cluster and
// the third one of its own; the second lies 1/16 from both centres and
// keeps label 1.
Image Tie() {
  Image image = Blank("tie", 1, 16);
  SetPixel(image, 0, 80, 72, 24);
  SetPixel(image, 1, 96, 56, 24);
  SetPixel(image, 2, 104, 48, 24);
  for (size_t p = 3; p < 10; ++p) SetPixel(image, p, 8, 8, 8);
  image.ownThreshold = 0.15;
  return image;
}

// Flat patches, whose pixels share their ratio counters by whole blocks: a
// red patch of 256 pixels (ratio 1.25) and 240 pixels of two alternating
// redder shades (ratios near 1.44) make one cluster, whose median lies 8
// pixels inside the red patch; a pale patch is a second cluster; black
// around them.
Image FlatPatches() {
  Image image = Blank("flat patches", 20, 64);
  for (size_t p = 0; p < 256; ++p) SetPixel(image, p, 200, 60, 40);
  for (size_t p = 256; p < 496; ++p) {
    if (p % 2 == 0) {
      SetPixel(image, p, 230, 90, 70);
    } else {
      SetPixel(image, p, 231, 91, 71);
    }
  }
  for (size_t p = 512; p < 640; ++p) SetPixel(image, p, 150, 170, 160);
  return image;
}

// A grey picture whose minimum, 20, is the byte form of the mean minimum,
// with coloured highlight pixels far into their rows. The first in pixel
// order (column 70, bottom row) lies past a line of 64 pixels whose largest
// minimum equals the threshold, in a column no vector's first lane takes;
// one lies in its row's last, shorter line. A run of reds of minimum 21,
// one above the threshold, makes a cluster whose pixels keep some
// specular value.
Image FarHighlights() {
  Image image = Blank("far highlights", 200, 6);
  for (size_t p = 0; p < 1200; ++p) SetPixel(image, p, 20, 20, 20);
  const auto at = [](size_t x, size_t y) { return x * 6 + y; };
  SetPixel(image, at(70, 5), 220, 60, 60);
  for (size_t k = 0; k < 21; ++k) SetPixel(image, at(100 + k, 3), 120 + 4 * k, 21, 30);
  SetPixel(image, at(130, 3), 60, 220, 60);
  SetPixel(image, at(140, 0), 60, 60, 220);
  SetPixel(image, at(195, 2), 220, 220, 60);
  return image;
}

std::vector<Image> TestImages() {
  // 9 columns leave a strip too narrow for a square of eight lanes to
  // read its extra bytes after it or before it.
  const int sizes[][2] = {{1, 1}, {1, 37}, {5, 3}, {9, 20}, {33, 17}, {64, 48}, {97, 131}};
  std::vector<Image> images;
  Random random(7);
  for (const auto& size : sizes) {
    images.push_back(Noise(size[0], size[1], random));
    images.push_back(Palette(size[0], size[1], random));
    images.push_back(GreyHighlights(size[0], size[1], random));
    images.push_back(FewHighlights(size[0], size[1], 5, random));
  }
  images.push_back(FewHighlights(40, 30, 100, random));
  images.push_back(FewHighlights(40, 30, 101, random));
  images.push_back(FewHighlights(7, 200, 100, random));
  images.push_back(EmptyLabel());
  images.push_back(Tie());
  images.push_back(FlatPatches());
  images.push_back(FarHighlights());
  // Pictures of several tiles of the centre sums and many pieces of the
  // leader search, so that their threads split and compose the work.
  images.push_back(Noise(300, 700, random));
  images.push_back(Palette(640, 400, random));
  // The most clusters whose ratios are counted per byte pair, and one more,
  // which go the other way.
  images.push_back(BrightOnBlack(9, 11, highlights::fast::kDirectClusters, random));
  images.push_back(BrightOnBlack(9, 11, highlights::fast::kDirectClusters + 1, random));
  return images;
}

// Which of the interesting cases the reference went through.
struct Coverage {
  bool noCluster = false, oneCluster = false, someClusters = false, hundred = false;
  bool tooMany = false, directBound = false, aboveDirectBound = false;
  bool allGrey = false, emptyLabel = false, tie = false;

  void Note(const reference::Separation& s) {
    const int32_t k = s.clusterCount;
    noCluster = noCluster || k == 0;
    oneCluster = oneCluster || k == 1;
    someClusters = someClusters || (k > 1 && k < 100);
    hundred = hundred || k == 100;
    tooMany = tooMany || k == -1;
    directBound = directBound || k == highlights::fast::kDirectClusters;
    aboveDirectBound = aboveDirectBound || k == highlights::fast::kDirectClusters + 1;
    tie = tie || s.trace.ties > 0;
    for (int32_t label = 1; label <= k; ++label) {
      bool any = false, gathered = false;
      for (size_t p = 0; p < s.labelPlane.size(); ++p) {
        if (s.labelPlane[p] != label) continue;
        any = true;
        gathered = gathered || s.rangePlane[p] > s.meanMin;
      }
      emptyLabel = emptyLabel || !any;
      allGrey = allGrey || (any && !gathered);
    }
  }
};

// One pass configuration: threads and instruction set.
struct Configuration {
  int threads;
  InstructionSet set;
};

std::vector<Configuration> Configurations() {
  std::vector<Configuration> configurations;
  for (const InstructionSet set : highlights::SupportedInstructionSets()) {
    for (const int threads : {1, 2, 3, 8, 12}) configurations.push_back({threads, set});
  }
  return configurations;
}

std::string Describe(const Configuration& c) {
  return std::to_string(c.threads) + " threads, " + highlights::InstructionSetName(c.set);
}

void ExpectSameAsReference(const reference::Separation& expected,
                           const fixtures::FastResult& actual) {
  ASSERT_EQ(actual.clusterCount, expected.clusterCount);
  EXPECT_EQ(actual.trace.meanMin, expected.meanMin);
  EXPECT_EQ(actual.trace.minPlane, expected.minPlane);
  EXPECT_EQ(actual.trace.maxPlane, expected.maxPlane);
  EXPECT_EQ(actual.trace.rangePlane, expected.rangePlane);
  EXPECT_EQ(actual.trace.maskPlane, expected.maskPlane);
  // The points of the highlight pixels, bit for bit (NaN included).
  ASSERT_EQ(actual.trace.chromaPoints.size(), expected.chromaPoints.size());
  for (size_t p = 0; p < expected.chromaPoints.size(); ++p) {
    if (expected.maskPlane[p] == 0) continue;
    EXPECT_EQ(std::bit_cast<uint64_t>(actual.trace.chromaPoints[p].minChroma),
              std::bit_cast<uint64_t>(expected.chromaPoints[p].minChroma)) << "pixel " << p;
    EXPECT_EQ(std::bit_cast<uint64_t>(actual.trace.chromaPoints[p].maxChroma),
              std::bit_cast<uint64_t>(expected.chromaPoints[p].maxChroma)) << "pixel " << p;
  }
  // After -1 the labels hold no clustering and are not compared.
  if (expected.clusterCount >= 0) {
    EXPECT_EQ(actual.trace.labelPlane, expected.labelPlane);
  }
  EXPECT_EQ(actual.specularPlane, expected.specularPlane);
  EXPECT_EQ(actual.diffuseSamples, expected.diffuseSamples);
  EXPECT_TRUE(actual.paddingKept);
}

TEST(SeparationPass, MatchesTheReferenceByteForByte) {
  Coverage coverage;
  const std::vector<Configuration> configurations = Configurations();
  for (const Image& image : TestImages()) {
    std::vector<std::unique_ptr<fixtures::FastSeparator>> passes;
    for (const Configuration& c : configurations) {
      passes.push_back(std::make_unique<fixtures::FastSeparator>(image.samples, image.width,
                                                                 image.height, c.threads, c.set));
      ASSERT_TRUE(passes.back()->ready()) << Describe(c);
    }
    // The reference's grouping costs pixels x leaders: the large pictures
    // take only the thresholds that give them few leaders.
    const bool large = image.samples.size() > 3 * 100000;
    std::vector<double> thresholds = {0.3, 0.05};
    // A threshold of 0 leaves every leader alone, outside its own cluster.
    if (!large) thresholds.insert(thresholds.end(), {0.005, 1e-7, 0.0});
    if (image.ownThreshold > 0) thresholds.push_back(image.ownThreshold);
    for (const double threshold : thresholds) {
      for (const double percentile : {0.5, threshold == 0.05 ? 0.9 : 0.0}) {
        const std::string what =
            image.kind + " " + std::to_string(image.width) + "x" + std::to_string(image.height) +
            " threshold " + std::to_string(threshold) + " percentile " + std::to_string(percentile);
        const reference::Separation expected = reference::SeparateReference(
            image.samples, image.width, image.height, percentile, threshold);
        coverage.Note(expected);
        for (size_t c = 0; c < configurations.size(); ++c) {
          SCOPED_TRACE(what + ", " + Describe(configurations[c]));
          // The diffuse output written over the input, as the run does when
          // it can, must change nothing either.
          const bool inPlace = c % 2 == 1;
          ExpectSameAsReference(expected, passes[c]->Run(percentile, threshold, inPlace));
        }
      }
    }
  }
  // The images must have reached every case, or the comparison proves less
  // than it seems to.
  EXPECT_TRUE(coverage.noCluster);
  EXPECT_TRUE(coverage.oneCluster);
  EXPECT_TRUE(coverage.someClusters);
  EXPECT_TRUE(coverage.hundred);
  EXPECT_TRUE(coverage.tooMany);
  EXPECT_TRUE(coverage.directBound);
  EXPECT_TRUE(coverage.aboveDirectBound);
  EXPECT_TRUE(coverage.allGrey);
  EXPECT_TRUE(coverage.emptyLabel);
  EXPECT_TRUE(coverage.tie);
}

// A picture whose planes of points are too large to stay in the caches, so
// that the points go to memory past them: the same bytes as the scalar
// twins, which store them as usual, on one thread and on several.
TEST(SeparationPass, PointsStreamedPastTheCachesKeepTheirBits) {
  Random random(11);
  const Image image = Palette(1500, 1400, random);
  fixtures::FastSeparator scalar(image.samples, image.width, image.height, 1,
                                 InstructionSet::kScalar);
  ASSERT_TRUE(scalar.ready());
  const fixtures::FastResult expected = scalar.Run(0.5, 0.05);
  ASSERT_GE(expected.clusterCount, 2);  // the clustering reads the points
  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    fixtures::FastSeparator fast(image.samples, image.width, image.height, threads);
    ASSERT_TRUE(fast.ready());
    const fixtures::FastResult actual = fast.Run(0.5, 0.05);
    EXPECT_EQ(actual.clusterCount, expected.clusterCount);
    EXPECT_EQ(actual.trace.labelPlane, expected.trace.labelPlane);
    EXPECT_EQ(actual.specularPlane, expected.specularPlane);
    EXPECT_EQ(actual.diffuseSamples, expected.diffuseSamples);
  }
}

// No pixel at all: nothing to divide by, nothing to cluster.
TEST(SeparationPass, EmptyImage) {
  for (const int width : {0, 5}) {
    fixtures::FastSeparator fast({}, width, 5 - width);
    ASSERT_TRUE(fast.ready());
    EXPECT_EQ(fast.Run(0.5, 0.3).clusterCount, 0);
  }
}

}  // namespace
