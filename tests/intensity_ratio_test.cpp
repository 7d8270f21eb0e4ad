// The cluster ratios and the reconstruction: the percentile rule, the
// choice of each cluster's ratio, and the specular and diffuse values it
// gives, on hand-made highlight lists and through the whole pass.
#include "separation/intensity_ratio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "separation/highlight_reconstruction.h"
#include "separation/ratio_order.h"
#include "tests/separation_fixtures.h"

namespace {

// A highlight list made by hand: colour c is one run of runLengths[c]
// pixels, the runs one after another from pixel 0.
struct HandList {
  std::vector<uint32_t> starts, ends, colours, samples, pixels;
  std::vector<ChromaPoint> points;
  std::vector<uint16_t> pairs;
  std::vector<uint8_t> labels;

  // A colour with samples red, green, blue, its label and its pixel count.
  void Add(uint8_t r, uint8_t g, uint8_t b, uint8_t label, uint32_t length = 1) {
    const uint32_t start = ends.empty() ? 0 : ends.back();
    colours.push_back(static_cast<uint32_t>(starts.size()));
    starts.push_back(start);
    ends.push_back(start + length);
    samples.push_back(uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16);
    pixels.push_back(length);
    points.push_back({0.0, 0.0});
    const uint8_t mx = std::max({r, g, b});
    const uint8_t mn = std::min({r, g, b});
    pairs.push_back(static_cast<uint16_t>(BytePair(mx, static_cast<uint8_t>(mx - mn))));
    labels.push_back(label);
  }

  size_t PixelCount() const { return ends.empty() ? 0 : ends.back(); }

  HighlightList List() {
    HighlightList list;
    list.runStarts = starts.data();
    list.runEnds = ends.data();
    list.runColours = colours.data();
    list.runCount = starts.size();
    list.pixelCount = PixelCount();
    list.colourSamples = samples.data();
    list.colourPixels = pixels.data();
    list.points = points.data();
    list.pairs = pairs.data();
    list.labels = labels.data();
    list.colourCount = starts.size();
    return list;
  }
};

// The cluster ratios of a hand-made list.
std::vector<double> Ratios(HandList& hand, double meanMin, int32_t clusterCount,
                           double percentile = 0.5) {
  RatioScratch scratch;
  EXPECT_TRUE(AllocateRatioScratch(scratch));
  std::vector<double> ratios(kMaxClusters + 1, -1.0);
  ComputeClusterRatios(hand.List(), meanMin, clusterCount, percentile, scratch, ratios.data());
  return ratios;
}

TEST(PercentileIndex, RoundsHalfAwayFromZeroAndStaysInside) {
  struct Case {
    size_t count;
    double percentile;
    size_t index;
  };
  const Case cases[] = {
      {2, 0.5, 1},
      {3, 0.5, 2},
      {4, 0.5, 2},
      {5, 0.5, 3},
      {6, 0.5, 3},
      {7, 0.5, 4},
      // Indices outside the ratios are kept inside them.
      {1, 0.5, 0},
      {4, 1.0, 3},
      {4, 2.5, 3},
      {4, -1.0, 0},
      {4, 0.0, 0},
      {4, std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentileIndex(c.count, c.percentile), c.index)
        << "count " << c.count << " percentile " << c.percentile;
  }
}

TEST(CompareDoubles, OrdersForQsort) {
  const double one = 1.0, two = 2.0;
  EXPECT_EQ(CompareDoubles(&one, &two), -1);
  EXPECT_EQ(CompareDoubles(&two, &one), 1);
  EXPECT_EQ(CompareDoubles(&two, &two), 0);
  double values[] = {1.5, -2.0, 1.1, 1.5, 0.0};
  std::qsort(values, 5, sizeof(double), CompareDoubles);
  EXPECT_EQ(std::vector<double>(values, values + 5),
            (std::vector<double>{-2.0, 0.0, 1.1, 1.5, 1.5}));
}

// Every byte pair ranked by its ratio: walking all 65,536 ratios sorted by
// the C library's sort, the rank rises by one exactly where the ratio rises.
TEST(RatioOrder, RanksFollowTheSortedRatios) {
  const RatioOrder& order = SharedRatioOrder();
  std::vector<double> sorted(kBytePairs);
  for (uint32_t pair = 0; pair < kBytePairs; ++pair) {
    sorted[pair] = IntensityRatio(Maximum(pair), Range(pair));
    ASSERT_EQ(order.ratioOfRank[order.rankOfPair[pair]], sorted[pair]) << pair;
  }
  std::qsort(sorted.data(), sorted.size(), sizeof(double), CompareDoubles);
  uint32_t rank = 0;
  for (uint32_t i = 0; i < kBytePairs; ++i) {
    if (i > 0 && sorted[i] > sorted[i - 1]) ++rank;
    ASSERT_EQ(order.ratioOfRank[rank], sorted[i]) << i;
  }
  EXPECT_EQ(order.rankCount, rank + 1);
}

TEST(ClusterRatios, PercentileOfTheGatheredRatios) {
  // Ratios 1.1, 1.3, 1.2, 1.5, 1.4 (maximum over range 10): sorted, the
  // index 5 x 0.5 = 2.5 -> 3 picks the one from maximum 14.
  HandList hand;
  for (uint8_t mx : {11, 13, 12, 15, 14}) hand.Add(mx, mx, static_cast<uint8_t>(mx - 10), 1);
  EXPECT_EQ(Ratios(hand, 5.0, 1)[1], IntensityRatio(14, 10));
}

TEST(ClusterRatios, PixelsOfARunCountOnceEach) {
  // Four pixels of ratio 2 (one run) and three of ratio 3: index 7 x 0.5 ->
  // 4 lies in the second group.
  HandList hand;
  hand.Add(20, 20, 10, 1, 4);
  hand.Add(30, 30, 20, 1, 3);
  EXPECT_EQ(Ratios(hand, 5.0, 1)[1], IntensityRatio(30, 10));
}

TEST(ClusterRatios, OnlyRangesAboveMeanMinAreGatheredPerCluster) {
  HandList hand;
  hand.Add(200, 200, 190, 1);  // range 10: not above meanMin 20, not gathered
  hand.Add(200, 150, 100, 1);  // range 100
  hand.Add(100, 100, 60, 2);   // cluster 2: range 40
  const std::vector<double> ratios = Ratios(hand, 20.0, 2);
  EXPECT_EQ(ratios[1], IntensityRatio(200, 100));
  EXPECT_EQ(ratios[2], IntensityRatio(100, 40));
}

// A cluster none of whose pixels has a range above meanMin takes its ratio
// from all of its pixels; a zero range gives a ratio of about max x 1e10.
TEST(ClusterRatios, ClusterWithNothingGatheredUsesAllItsPixels) {
  HandList hand;
  hand.Add(200, 200, 200, 1, 2);  // range 0
  hand.Add(200, 200, 195, 1);     // range 5
  // Sorted: 200 / 5, then twice 200 / 1e-10; index 3 x 0.5 -> 2.
  EXPECT_EQ(Ratios(hand, 10.0, 1)[1], IntensityRatio(200, 0));
}

TEST(ClusterRatios, LabelWithoutPixelsGetsNoRatio) {
  HandList hand;
  hand.Add(200, 150, 100, 1);
  hand.Add(100, 100, 50, 3);
  const std::vector<double> ratios = Ratios(hand, 10.0, 3);
  EXPECT_EQ(ratios[2], 0.0);
  EXPECT_EQ(ratios[0], 0.0);
  EXPECT_EQ(ratios[4], 0.0);
}

// Specular value and diffuse samples of one pixel with the ratio of its
// cluster.
struct Reconstruction {
  uint8_t specular;
  uint8_t diffuse[3];
};

Reconstruction Reconstruct(uint8_t r, uint8_t g, uint8_t b, double ratio) {
  HandList hand;
  hand.Add(r, g, b, 1);
  std::vector<double> ratios(kMaxClusters + 1, 0.0);
  ratios[1] = ratio;
  const uint8_t input[3] = {r, g, b};
  uint8_t specular = 0;
  uint8_t diffuse[3] = {r, g, b};
  uint8_t scratch = 0;
  ReconstructHighlights(hand.List(), ratios.data(), input, 1, &specular, diffuse, &scratch);
  return {specular, {diffuse[0], diffuse[1], diffuse[2]}};
}

TEST(Reconstruction, SpecularIsMaxLessRangeTimesRatioRounded) {
  struct Case {
    std::string name;
    uint8_t rgb[3];
    double ratio;
    uint8_t specular;
    uint8_t diffuse[3];
  };
  const Case cases[] = {
      {"ratio 2: s = 200 - 60 x 2 = 80", {200, 170, 140}, 2.0, 80, {120, 90, 60}},
      {"s = 0.5 rounds up to 1", {1, 1, 0}, 0.5, 1, {0, 0, 0}},
      {"s = 0.4 rounds to 0", {10, 10, 0}, 0.96, 0, {10, 10, 0}},
      {"s below 0 gives 0", {100, 50, 20}, 3.0, 0, {100, 50, 20}},
      // A fallback ratio near 255 / 1e-10 makes s about -5e14.
      {"far below 0 gives 0", {255, 55, 0}, IntensityRatio(255, 0), 0, {255, 55, 0}},
      {"a sample below the specular value gives 0", {250, 60, 40}, 0.5, 145, {105, 0, 0}},
      {"ratio 0 (no clusters): the maximum is specular", {250, 240, 230}, 0.0, 250, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reconstruction out = Reconstruct(c.rgb[0], c.rgb[1], c.rgb[2], c.ratio);
    EXPECT_EQ(out.specular, c.specular);
    EXPECT_EQ(out.diffuse[0], c.diffuse[0]);
    EXPECT_EQ(out.diffuse[1], c.diffuse[1]);
    EXPECT_EQ(out.diffuse[2], c.diffuse[2]);
  }
}

// Runs of every length, next to each other and near the ends of the planes:
// the wide stores must write exactly the runs' pixels.
TEST(Reconstruction, WritesExactlyTheRunsPixels) {
  for (uint32_t first = 0; first < 3; ++first) {
    for (uint32_t length = 1; length <= 40; length += 3) {
      HandList hand;
      uint32_t next = first;
      std::vector<uint32_t> highlight;
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t start = next;
        hand.colours.push_back(k);
        hand.starts.push_back(start);
        hand.ends.push_back(start + length + k);
        hand.samples.push_back((200 + k) | (100 + k) << 8 | 50u << 16);
        hand.pixels.push_back(length + k);
        hand.points.push_back({0, 0});
        hand.pairs.push_back(static_cast<uint16_t>(
            BytePair(static_cast<uint8_t>(200 + k), static_cast<uint8_t>(150 + k))));
        hand.labels.push_back(1);
        for (uint32_t p = start; p < start + length + k; ++p) highlight.push_back(p);
        next = start + length + k + (k % 2);  // touching runs and gaps of one
      }
      const size_t pixelCount = next + (first == 1 ? 0 : 5);
      std::vector<uint8_t> input(3 * pixelCount, 7);
      for (size_t r = 0; r < hand.starts.size(); ++r) {
        for (uint32_t p = hand.starts[r]; p < hand.ends[r]; ++p) {
          input[3 * p] = static_cast<uint8_t>(hand.samples[r]);
          input[3 * p + 1] = static_cast<uint8_t>(hand.samples[r] >> 8);
          input[3 * p + 2] = static_cast<uint8_t>(hand.samples[r] >> 16);
        }
      }
      std::vector<uint8_t> specular(pixelCount, 0), diffuse = input;
      std::vector<uint8_t> scratch(4);
      std::vector<double> ratios(kMaxClusters + 1, 0.0);
      ratios[1] = 1.0;  // specular = max - range = the minimum, 50
      HighlightList list = hand.List();
      list.pixelCount = highlight.size();
      ReconstructHighlights(list, ratios.data(), input.data(), pixelCount, specular.data(),
                            diffuse.data(), scratch.data());
      std::vector<bool> isHighlight(pixelCount, false);
      for (uint32_t p : highlight) isHighlight[p] = true;
      SCOPED_TRACE("first " + std::to_string(first) + " length " + std::to_string(length));
      for (size_t p = 0; p < pixelCount; ++p) {
        ASSERT_EQ(specular[p], isHighlight[p] ? 50 : 0) << p;
        if (!isHighlight[p]) {
          ASSERT_EQ(diffuse[3 * p] | diffuse[3 * p + 1] | diffuse[3 * p + 2], 7) << p;
          ASSERT_EQ(diffuse[3 * p] & diffuse[3 * p + 1] & diffuse[3 * p + 2], 7) << p;
        } else {
          ASSERT_EQ(diffuse[3 * p + 2], 0) << p;  // blue 50 - 50
          ASSERT_GE(diffuse[3 * p], 150) << p;
        }
      }
    }
  }
}

// Through the whole pass: a dark picture with 101 bright pixels of
// distinct colours clusters into more than 100 clusters at a tiny
// threshold, so every highlight pixel has ratio 0: its maximum becomes its
// specular value and its diffuse samples 0. Pixels that are not highlights
// keep specular 0 and their input.
TEST(SeparationPass, TooManyClustersMakeHighlightsFullySpecular) {
  const int width = 20, height = 30;
  std::vector<uint8_t> samples(3 * width * height, 0);
  std::vector<bool> bright(width * height, false);
  for (int i = 0; i < 101; ++i) {  // the same minimum, a different green each
    const int p = i * 5;
    bright[p] = true;
    samples[3 * p] = 250;
    samples[3 * p + 1] = static_cast<uint8_t>(120 + i);
    samples[3 * p + 2] = 120;
  }
  samples[3 * 3] = 9;  // a dark pixel with some colour
  fixtures::FastSeparator fast(samples, width, height);
  ASSERT_TRUE(fast.ready());
  ASSERT_EQ(fast.Run(0.5, 1e-9), -1);
  const SeparationWorkspace& w = fast.workspace();
  for (int p = 0; p < width * height; ++p) {
    const uint8_t* in = &samples[3 * p];
    const uint8_t* out = &w.diffuseSamples[3 * p];
    if (bright[p]) {
      ASSERT_EQ(w.specularPlane[p], std::max({in[0], in[1], in[2]})) << p;
      ASSERT_EQ(out[0] | out[1] | out[2], 0) << p;
    } else {
      ASSERT_EQ(w.specularPlane[p], 0) << p;
      ASSERT_TRUE(out[0] == in[0] && out[1] == in[1] && out[2] == in[2]) << p;
    }
  }
}

}  // namespace
