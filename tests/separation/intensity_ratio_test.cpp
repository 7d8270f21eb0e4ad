// The cluster ratios and the reconstruction: the percentile rule, the
// choice of each cluster's ratio by counts, and the specular and diffuse
// values it gives, on hand-made pixels and through the whole pass.
#include "separation/intensity_ratio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "separation/fast/ratio_select.h"
#include "separation/highlight_reconstruction.h"
#include "separation/parallel.h"
#include "separation/ratio_order.h"
#include "tests/support/separation_fixtures.h"

namespace {

using namespace highlights;

// Pixels made by hand: a label and a (maximum, range) pair each.
struct HandPixels {
  std::vector<uint8_t> labels;
  std::vector<uint16_t> pairs;

  // `times` pixels with samples red, green, blue and the label.
  void Add(uint8_t r, uint8_t g, uint8_t b, uint8_t label, uint32_t times = 1) {
    const uint8_t mx = std::max({r, g, b});
    const uint8_t mn = std::min({r, g, b});
    for (uint32_t i = 0; i < times; ++i) {
      labels.push_back(label);
      pairs.push_back(static_cast<uint16_t>(BytePair(mx, static_cast<uint8_t>(mx - mn))));
    }
  }
};

// The cluster ratios of hand-made pixels, counted by `threads` threads in
// `counts` (kept from call to call, as a pass keeps them).
std::vector<double> Ratios(const HandPixels& hand, double meanMin, int32_t clusterCount,
                           double percentile, int threads, fast::RatioCounts& counts) {
  std::vector<double> ratios(256, -1.0);
  tbb::task_arena arena(threads);
  arena.execute([&] {
    fast::SelectClusterRatios(hand.labels.data(), hand.pairs.data(), hand.labels.size(),
                              clusterCount, meanMin, percentile, counts, ratios.data());
  });
  return ratios;
}

std::vector<double> Ratios(const HandPixels& hand, double meanMin, int32_t clusterCount,
                           double percentile = 0.5) {
  fast::RatioCounts counts;
  EXPECT_TRUE(fast::AllocateRatioCounts(counts, 1));
  return Ratios(hand, meanMin, clusterCount, percentile, 1, counts);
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
  HandPixels hand;
  for (uint8_t mx : {11, 13, 12, 15, 14}) hand.Add(mx, mx, static_cast<uint8_t>(mx - 10), 1);
  EXPECT_EQ(Ratios(hand, 5.0, 1)[1], IntensityRatio(14, 10));
}

TEST(ClusterRatios, EveryPixelCountsOnce) {
  // Four pixels of ratio 2 and three of ratio 3: index 7 x 0.5 -> 4 lies in
  // the second group.
  HandPixels hand;
  hand.Add(20, 20, 10, 1, 4);
  hand.Add(30, 30, 20, 1, 3);
  EXPECT_EQ(Ratios(hand, 5.0, 1)[1], IntensityRatio(30, 10));
}

TEST(ClusterRatios, OnlyRangesAboveMeanMinAreGatheredPerCluster) {
  HandPixels hand;
  hand.Add(200, 200, 190, 1);  // range 10: not above meanMin 20, not gathered
  hand.Add(200, 150, 100, 1);  // range 100
  hand.Add(100, 100, 60, 2);   // cluster 2: range 40
  hand.Add(0, 0, 0, 0);        // no highlight pixel
  const std::vector<double> ratios = Ratios(hand, 20.0, 2);
  EXPECT_EQ(ratios[1], IntensityRatio(200, 100));
  EXPECT_EQ(ratios[2], IntensityRatio(100, 40));
}

// A cluster none of whose pixels has a range above meanMin takes its ratio
// from all of its pixels; a zero range gives a ratio of about max x 1e10.
TEST(ClusterRatios, ClusterWithNothingGatheredUsesAllItsPixels) {
  HandPixels hand;
  hand.Add(200, 200, 200, 1, 2);  // range 0
  hand.Add(200, 200, 195, 1);     // range 5
  // Sorted: 200 / 5, then twice 200 / 1e-10; index 3 x 0.5 -> 2.
  EXPECT_EQ(Ratios(hand, 10.0, 1)[1], IntensityRatio(200, 0));
}

TEST(ClusterRatios, LabelWithoutPixelsGetsNoRatio) {
  HandPixels hand;
  hand.Add(200, 150, 100, 1);
  hand.Add(100, 100, 50, 3);
  const std::vector<double> ratios = Ratios(hand, 10.0, 3);
  EXPECT_EQ(ratios[2], 0.0);
  EXPECT_EQ(ratios[0], 0.0);
  EXPECT_EQ(ratios[4], 0.0);
}

// Many pixels of many ratios in many clusters, split among threads: the
// percentile by counts is the sorted list's element, for every percentile.
// The cluster counts are the most the per-pair count takes and one more,
// then few again: both routes, on tables the other route used before.
TEST(ClusterRatios, CountsGiveTheSortedElementForAnySplit) {
  const double meanMin = 30.5;
  fast::RatioCounts counts[2];
  const int threadCounts[2] = {1, 3};
  for (int t = 0; t < 2; ++t) ASSERT_TRUE(fast::AllocateRatioCounts(counts[t], threadCounts[t]));
  for (const int32_t clusters : {fast::kDirectClusters, fast::kDirectClusters + 1, 2}) {
    fixtures::Random random(5);
    HandPixels hand;
    for (int i = 0; i < 3 * static_cast<int>(kPixelsPerPiece); ++i) {
      const uint8_t mx = static_cast<uint8_t>(random.Below(256));
      const uint8_t mn = static_cast<uint8_t>(random.Below(mx + 1u));
      hand.Add(mx, mn, mn, static_cast<uint8_t>(random.Below(clusters + 1)));
    }
    for (const double percentile : {0.0, 0.25, 0.5, 0.9, 1.0}) {
      std::vector<double> expected(clusters + 1, 0.0);
      for (int32_t k = 1; k <= clusters; ++k) {
        std::vector<double> gathered;
        for (size_t p = 0; p < hand.labels.size(); ++p) {
          if (hand.labels[p] == k && Range(hand.pairs[p]) > meanMin) {
            gathered.push_back(IntensityRatio(Maximum(hand.pairs[p]), Range(hand.pairs[p])));
          }
        }
        std::qsort(gathered.data(), gathered.size(), sizeof(double), CompareDoubles);
        expected[k] = gathered[PercentileIndex(gathered.size(), percentile)];
      }
      for (int t = 0; t < 2; ++t) {
        const std::vector<double> ratios =
            Ratios(hand, meanMin, clusters, percentile, threadCounts[t], counts[t]);
        for (int32_t k = 1; k <= clusters; ++k) {
          EXPECT_EQ(ratios[k], expected[k])
              << clusters << " clusters, cluster " << k << ", percentile " << percentile << ", "
              << threadCounts[t] << " threads";
        }
      }
    }
  }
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
    const uint8_t mx = std::max({c.rgb[0], c.rgb[1], c.rgb[2]});
    const uint8_t mn = std::min({c.rgb[0], c.rgb[1], c.rgb[2]});
    const uint8_t specular = SpecularValue(mx, static_cast<uint8_t>(mx - mn), c.ratio);
    EXPECT_EQ(specular, c.specular);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(DiffuseSample(c.rgb[s], specular), c.diffuse[s]);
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
  for (const int threads : {1, 3}) {
    fixtures::FastSeparator fast(samples, width, height, threads);
    ASSERT_TRUE(fast.ready());
    const fixtures::FastResult result = fast.Run(0.5, 1e-9);
    ASSERT_EQ(result.clusterCount, -1);
    for (int p = 0; p < width * height; ++p) {
      const uint8_t* in = &samples[3 * p];
      const uint8_t* out = &result.diffuseSamples[3 * p];
      if (bright[p]) {
        ASSERT_EQ(result.specularPlane[p], std::max({in[0], in[1], in[2]})) << p;
        ASSERT_EQ(out[0] | out[1] | out[2], 0) << p;
      } else {
        ASSERT_EQ(result.specularPlane[p], 0) << p;
        ASSERT_TRUE(out[0] == in[0] && out[1] == in[1] && out[2] == in[2]) << p;
      }
    }
  }
}

}  // namespace
