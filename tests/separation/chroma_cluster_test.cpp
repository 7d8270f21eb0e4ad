// The leader clustering: its defining cases as one table, each checked on
// the fast clustering and on the literal reference, and the fast clustering
// against the reference on many pseudo-random point sets.
#include "separation/chroma_cluster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "separation/reference/reference_stages.h"
#include "tests/support/separation_fixtures.h"

namespace {

using highlights::ChromaPoint;
using highlights::ClusterChromaticity;
namespace reference = highlights::reference;

struct ClusterCase {
  std::string name;
  std::vector<ChromaPoint> points;  // one pixel each, in pixel order
  std::vector<uint8_t> mask;        // empty: every pixel has mask byte 1
  double threshold;
  int32_t expectedCount;
  std::vector<uint8_t> expectedLabels;  // empty: not checked (after -1)
};

std::vector<ChromaPoint> AlongMinChroma(std::initializer_list<double> positions) {
  std::vector<ChromaPoint> points;
  for (double x : positions) points.push_back({x, 0.5});
  return points;
}

// Points 0.01 apart along minChroma: with threshold 0.001 each leads a
// cluster of its own.
ClusterCase Leaders(int count) {
  ClusterCase c{std::to_string(count) + " leaders", {}, {}, 0.001, count == 101 ? -1 : count, {}};
  for (int i = 0; i < count; ++i) {
    c.points.push_back({0.01 * i, 0.5});
    if (count <= 100) c.expectedLabels.push_back(static_cast<uint8_t>(i + 1));
  }
  return c;
}

std::vector<ClusterCase> Cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {
      {"no highlight pixel", AlongMinChroma({0.1, 0.2}), {0, 0}, 0.3, 0, {0, 0}},
      // Mask bytes other than 1 leave a pixel out, whatever its point: as a
      // member these would have joined the first cluster.
      {"mask bytes 2 and 255",
       AlongMinChroma({0.1, 0.1, 0.1, 0.9}),
       {2, 1, 255, 1},
       0.3,
       2,
       {0, 1, 0, 2}},
      {"single pixel", AlongMinChroma({0.2}), {}, 0.3, 1, {1}},
      {"distance equal to the threshold does not join",
       AlongMinChroma({0.0, 0.25}),
       {},
       0.25,
       2,
       {1, 2}},
      {"no chaining", AlongMinChroma({0.0, 0.2, 0.4}), {}, 0.3, 2, {1, 1, 2}},
      {"reassignment moves a pixel", AlongMinChroma({0.0, 0.29, 0.35}), {}, 0.3, 2, {1, 2, 2}},
      {"a tie keeps the lower label", AlongMinChroma({0.0, 0.25, 0.375}), {}, 0.3, 2, {1, 1, 2}},
      {"a label ends empty but is counted",
       AlongMinChroma({0.96875, 0.65625, 0.6875, 0.28125, 0.71875, 0.375}),
       {},
       0.3,
       3,
       {1, 1, 1, 3, 1, 3}},
      Leaders(100),
      Leaders(101),
      // Neighbours with equal points travel together.
      {"equal neighbours", AlongMinChroma({0.1, 0.1, 0.1, 0.6, 0.6}), {}, 0.3, 2, {1, 1, 1, 2, 2}},
      // A threshold that is not positive lets no pixel join, not even its
      // leader: each pixel opens an empty cluster, whose centre (0 / 0) is
      // nearer to nothing, so all keep label 1.
      {"threshold 0", AlongMinChroma({0.1, 0.1, 0.5}), {}, 0.0, 3, {1, 1, 1}},
      {"threshold not a number", AlongMinChroma({0.1, 0.5}), {}, nan, 2, {1, 1}},
  };
}

struct Result {
  int32_t count;
  std::vector<uint8_t> labels;
};

template <typename Clustering>
Result Cluster(const ClusterCase& c, Clustering cluster) {
  std::vector<uint8_t> mask = c.mask.empty() ? std::vector<uint8_t>(c.points.size(), 1) : c.mask;
  std::vector<uint8_t> labels(c.points.size(), 77);  // every byte must be overwritten
  const int32_t count = cluster(c.points.data(), mask.data(), labels.data(), 1,
                                static_cast<int32_t>(c.points.size()), c.threshold);
  return {count, labels};
}

TEST(ClusterChromaticity, DefiningCases) {
  for (const ClusterCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Result fast = Cluster(c, [](auto... a) { return ClusterChromaticity(a...); });
    const Result literal =
        Cluster(c, [](auto... a) { return reference::ClusterChromaticity(a...); });
    EXPECT_EQ(literal.count, c.expectedCount);
    EXPECT_EQ(fast.count, c.expectedCount);
    if (!c.expectedLabels.empty()) {
      EXPECT_EQ(literal.labels, c.expectedLabels);
      EXPECT_EQ(fast.labels, c.expectedLabels);
    } else {
      // After -1 the labels hold no clustering; this one clears them.
      EXPECT_EQ(fast.labels, std::vector<uint8_t>(c.points.size(), 0));
    }
  }
}

TEST(ClusterChromaticity, EmptyImageTouchesNothing) {
  uint8_t label = 9;
  const uint8_t mask = 1;
  const ChromaPoint point{0.1, 0.5};
  EXPECT_EQ(ClusterChromaticity(&point, &mask, &label, 0, 5, 0.3), 0);
  EXPECT_EQ(ClusterChromaticity(&point, &mask, &label, 5, -1, 0.3), 0);
  EXPECT_EQ(label, 9);
}

// Points on a lattice of 1/64 steps (so that many are equal and many
// distances tie exactly), scattered over the chromaticity plane or packed
// into a corner, with random masks and thresholds from coarse to fine: the
// grid search and the centre candidates must change nothing.
TEST(ClusterChromaticity, MatchesTheReferenceOnLatticePoints) {
  fixtures::Random random(3);
  int ties = 0, manyClusters = 0, tooMany = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const int pixels = 1 + static_cast<int>(random.Below(trial < 100 ? 300 : 3000));
    const int spread = trial % 3 == 0 ? 4 : 40;  // lattice steps per axis in use
    std::vector<ChromaPoint> points(pixels);
    std::vector<uint8_t> mask(pixels);
    for (int p = 0; p < pixels; ++p) {
      points[p] = {random.Below(spread) / 64.0, 0.34 + random.Below(spread) / 64.0};
      if (p > 0 && random.Below(3) == 0) points[p] = points[p - 1];
      mask[p] = random.Below(8) == 0 ? 0 : 1;
    }
    const double thresholds[] = {0.4, 0.1, 1.0 / 32, 1.0 / 64, 0.002};
    const double threshold = thresholds[trial % 5];
    std::vector<uint8_t> expected(pixels), actual(pixels);
    reference::ClusterTrace trace;
    const int32_t expectedCount = reference::ClusterChromaticity(
        points.data(), mask.data(), expected.data(), 1, pixels, threshold, &trace);
    const int32_t actualCount =
        ClusterChromaticity(points.data(), mask.data(), actual.data(), 1, pixels, threshold);
    SCOPED_TRACE("trial " + std::to_string(trial));
    ASSERT_EQ(actualCount, expectedCount);
    if (expectedCount >= 0) {
      ASSERT_EQ(actual, expected);
    }
    ties += trace.ties > 0;
    manyClusters += expectedCount >= 20;
    tooMany += expectedCount == -1;
  }
  EXPECT_GT(ties, 10);
  EXPECT_GT(manyClusters, 5);
  EXPECT_GT(tooMany, 2);
}

// Points that are not finite are not even near themselves; the clustering
// must still give what the plain comparisons give.
TEST(ClusterChromaticity, MatchesTheReferenceForPointsThatAreNotFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<ChromaPoint>> sets = {
      {{nan, 0.5}, {nan, 0.5}, {0.1, 0.5}},
      {{0.1, 0.5}, {inf, 0.5}, {inf, 0.5}, {0.15, 0.5}},
      {{0.1, nan}, {0.1, 0.5}, {0.12, 0.5}, {-inf, inf}},
      {{1e300, 0.5}, {-1e300, 0.5}, {1e300, 0.5}, {0.2, 0.6}},
  };
  for (size_t s = 0; s < sets.size(); ++s) {
    for (const double threshold : {0.3, inf}) {
      SCOPED_TRACE("set " + std::to_string(s) + " threshold " + std::to_string(threshold));
      const ClusterCase c{"", sets[s], {}, threshold, 0, {}};
      const Result fast = Cluster(c, [](auto... a) { return ClusterChromaticity(a...); });
      const Result literal =
          Cluster(c, [](auto... a) { return reference::ClusterChromaticity(a...); });
      EXPECT_EQ(fast.count, literal.count);
      if (literal.count >= 0) {
        EXPECT_EQ(fast.labels, literal.labels);
      }
    }
  }
}

}  // namespace
