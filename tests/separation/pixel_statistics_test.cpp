// The statistics stage and the mask and chromaticity stage, on small
// hand-made images, through the pass's trace.
#include "separation/pixel_statistics.h"

#include <gtest/gtest.h>

#include <vector>

#include "separation/highlight_chromaticity.h"
#include "tests/support/separation_fixtures.h"

namespace {

using highlights::ChromaPoint;

// One pass over a single column of pixels (red, green, blue each).
highlights::PassTrace Trace(const std::vector<uint8_t>& samples) {
  const int32_t pixels = static_cast<int32_t>(samples.size() / 3);
  fixtures::FastSeparator fast(samples, 1, pixels);
  EXPECT_TRUE(fast.ready());
  return fast.Run(0.5, 0.3).trace;
}

TEST(PixelStatistics, MinimumMaximumRangeAndTheMeanOfTheMinima) {
  const highlights::PassTrace t = Trace({255, 0, 10, /**/ 7, 7, 7, /**/ 3, 200, 100});
  EXPECT_EQ(t.minPlane, (std::vector<uint8_t>{0, 7, 3}));
  EXPECT_EQ(t.maxPlane, (std::vector<uint8_t>{255, 7, 200}));
  EXPECT_EQ(t.rangePlane, (std::vector<uint8_t>{255, 0, 197}));
  EXPECT_EQ(t.meanMin, 10.0 / 3.0);
}

// No pixel, no division by zero.
TEST(PixelStatistics, EmptyImageHasMeanZero) { EXPECT_EQ(highlights::MeanOfMinima(0, 0), 0.0); }

TEST(HighlightChromaticity, OnlyMinimaStrictlyAboveTheMeanAreHighlights) {
  // Minima 4, 2, 6: the mean is 4, so the first pixel, at the mean, is not
  // a highlight and the third is.
  const highlights::PassTrace t = Trace({4, 4, 4, /**/ 2, 9, 9, /**/ 6, 8, 7});
  EXPECT_EQ(t.meanMin, 4.0);
  EXPECT_EQ(t.maskPlane, (std::vector<uint8_t>{0, 0, 1}));
}

TEST(HighlightChromaticity, EqualMinimaMakeNoHighlight) {
  const highlights::PassTrace t = Trace({9, 50, 200, /**/ 9, 9, 9, /**/ 100, 9, 30});
  EXPECT_EQ(t.meanMin, 9.0);
  EXPECT_EQ(t.maskPlane, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(HighlightChromaticity, GreyHighlightSitsAtOneThird) {
  const highlights::PassTrace t = Trace({200, 200, 200, /**/ 0, 0, 0, /**/ 10, 0, 5});
  ASSERT_EQ(t.maskPlane, (std::vector<uint8_t>{1, 0, 0}));
  EXPECT_NEAR(t.chromaPoints[0].minChroma, 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(t.chromaPoints[0].maxChroma, 1.0 / 3.0, 1e-15);
}

// Samples are lowered to the mean minimum first, so pixels that differ by a
// constant added to all three samples share their point, up to rounding.
TEST(HighlightChromaticity, AddingToAllSamplesKeepsThePoint) {
  const highlights::PassTrace t =
      Trace({200, 150, 120, /**/ 230, 180, 150, /**/ 0, 0, 0, /**/ 0, 10, 20});
  ASSERT_LT(t.meanMin, 120.0);
  const ChromaPoint a = t.chromaPoints[0];
  const ChromaPoint b = t.chromaPoints[1];
  EXPECT_NEAR(a.minChroma, b.minChroma, 1e-15);
  EXPECT_NEAR(a.maxChroma, b.maxChroma, 1e-15);
  EXPECT_GT(a.maxChroma, 1.0 / 3.0);
  EXPECT_LT(a.minChroma, 1.0 / 3.0);
  // The point is the stage's own formula.
  const ChromaPoint formula = highlights::ChromaPointOf(200, 150, 120, 120, t.meanMin);
  EXPECT_EQ(a.minChroma, formula.minChroma);
  EXPECT_EQ(a.maxChroma, formula.maxChroma);
}

}  // namespace
