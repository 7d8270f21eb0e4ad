// The statistics stage and the mask and chromaticity stage, on small
// hand-made images.
#include "separation/pixel_statistics.h"

#include <gtest/gtest.h>

#include <vector>

#include "separation/highlight_chromaticity.h"
#include "separation/separation_workspace.h"

namespace {

// The first two stages over column-major red, green, blue samples.
struct Stages {
  SeparationWorkspace w;
  double meanMin = 0.0;
  HighlightList list;

  explicit Stages(const std::vector<uint8_t>& samples) {
    const int32_t pixels = static_cast<int32_t>(samples.size() / 3);
    EXPECT_TRUE(AllocateWorkspace(w, 1, pixels));
    std::copy(samples.begin(), samples.end(), w.inputSamples.get());
    meanMin = ComputePixelStatistics(w.inputSamples.get(), w.pixelCount, w.minPlane.get(),
                                     w.maxPlane.get(), w.rangePlane.get());
    list = w.Highlights();
    ComputeHighlightChromaticity(w.inputSamples.get(), w.minPlane.get(), meanMin, w.pixelCount,
                                 w.maskPlane.get(), list, w.colourTable);
  }

  std::vector<uint8_t> Plane(const ::Plane<uint8_t>& plane) const {
    return std::vector<uint8_t>(plane.get(), plane.get() + w.pixelCount);
  }

  // The point of highlight pixel p.
  ChromaPoint PointOf(uint32_t p) const {
    for (size_t r = 0; r < list.runCount; ++r) {
      if (list.runStarts[r] <= p && p < list.runEnds[r]) return list.points[list.runColours[r]];
    }
    ADD_FAILURE() << "pixel " << p << " is in no run";
    return {};
  }
};

TEST(PixelStatistics, MinimumMaximumRangeAndTheMeanOfTheMinima) {
  const Stages s({255, 0, 10, /**/ 7, 7, 7, /**/ 3, 200, 100});
  EXPECT_EQ(s.Plane(s.w.minPlane), (std::vector<uint8_t>{0, 7, 3}));
  EXPECT_EQ(s.Plane(s.w.maxPlane), (std::vector<uint8_t>{255, 7, 200}));
  EXPECT_EQ(s.Plane(s.w.rangePlane), (std::vector<uint8_t>{255, 0, 197}));
  EXPECT_EQ(s.meanMin, 10.0 / 3.0);
}

// No pixel, no division by zero: the mean is 0 and nothing is written.
TEST(PixelStatistics, EmptyImageHasMeanZero) {
  uint8_t plane = 9;
  EXPECT_EQ(ComputePixelStatistics(nullptr, 0, &plane, &plane, &plane), 0.0);
  EXPECT_EQ(plane, 9);
}

TEST(HighlightChromaticity, OnlyMinimaStrictlyAboveTheMeanAreHighlights) {
  // Minima 4, 2, 6: the mean is 4, so the first pixel, at the mean, is not
  // a highlight and the third is.
  const Stages s({4, 4, 4, /**/ 2, 9, 9, /**/ 6, 8, 7});
  EXPECT_EQ(s.meanMin, 4.0);
  EXPECT_EQ(s.Plane(s.w.maskPlane), (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_EQ(s.list.pixelCount, 1u);
}

TEST(HighlightChromaticity, EqualMinimaMakeNoHighlight) {
  const Stages s({9, 50, 200, /**/ 9, 9, 9, /**/ 100, 9, 30});
  EXPECT_EQ(s.meanMin, 9.0);
  EXPECT_EQ(s.Plane(s.w.maskPlane), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(s.list.runCount, 0u);
}

TEST(HighlightChromaticity, GreyHighlightSitsAtOneThird) {
  const Stages s({200, 200, 200, /**/ 0, 0, 0, /**/ 10, 0, 5});
  ASSERT_EQ(s.Plane(s.w.maskPlane), (std::vector<uint8_t>{1, 0, 0}));
  const ChromaPoint point = s.PointOf(0);
  EXPECT_NEAR(point.minChroma, 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(point.maxChroma, 1.0 / 3.0, 1e-15);
}

// Samples are lowered to the mean minimum first, so pixels that differ by a
// constant added to all three samples share their point, up to rounding.
TEST(HighlightChromaticity, AddingToAllSamplesKeepsThePoint) {
  const Stages s({200, 150, 120, /**/ 230, 180, 150, /**/ 0, 0, 0, /**/ 0, 10, 20});
  ASSERT_LT(s.meanMin, 120.0);
  const ChromaPoint a = s.PointOf(0);
  const ChromaPoint b = s.PointOf(1);
  EXPECT_NEAR(a.minChroma, b.minChroma, 1e-15);
  EXPECT_NEAR(a.maxChroma, b.maxChroma, 1e-15);
  EXPECT_GT(a.maxChroma, 1.0 / 3.0);
  EXPECT_LT(a.minChroma, 1.0 / 3.0);
}

// Equal neighbours form one run; equal pixels anywhere share one colour.
TEST(HighlightChromaticity, RunsOfEqualNeighboursAndSharedColours) {
  const Stages s({90, 80, 70, /**/ 90, 80, 70, /**/ 0, 0, 0, /**/ 90, 80, 70, /**/ 95, 80, 70});
  ASSERT_EQ(s.list.runCount, 3u);
  EXPECT_EQ(s.list.runStarts[0], 0u);
  EXPECT_EQ(s.list.runEnds[0], 2u);
  EXPECT_EQ(s.list.runStarts[1], 3u);
  EXPECT_EQ(s.list.runEnds[1], 4u);
  EXPECT_EQ(s.list.runColours[0], s.list.runColours[1]);
  EXPECT_NE(s.list.runColours[2], s.list.runColours[0]);
  EXPECT_EQ(s.list.colourCount, 2u);
  EXPECT_EQ(s.list.colourPixels[s.list.runColours[0]], 3u);
  EXPECT_EQ(s.list.pixelCount, 4u);
}

}  // namespace
