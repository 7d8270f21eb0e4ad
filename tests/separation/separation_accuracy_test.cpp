// How close the separation comes to the truth on the rendered fruit scene,
// whose diffuse and specular layers are known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/separation_fixtures.h"
#include "tools/fruit_scene.h"

using namespace highlights;

namespace {

// Peak signal-to-noise ratio of `actual` against `expected`, in decibels.
double Psnr(const uint8_t* actual, const std::vector<uint8_t>& expected) {
  double squares = 0.0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const double difference = static_cast<double>(actual[i]) - expected[i];
    squares += difference * difference;
  }
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(expected.size()) / squares);
}

// Measured once at 40.08 dB for both layers (the input itself is 33.95 dB
// from the true diffuse layer). The separation is exact to the bit and the
// scene renders the same everywhere, so any drop below the floor is a
// change of the separation.
constexpr double kPsnrFloor = 40.0;

TEST(SeparationAccuracy, RecoversTheRenderedLayers) {
  const int width = 320, height = 240;
  const FruitScene scene = RenderFruitScene(width, height);
  const std::vector<uint8_t> input = fixtures::ToColumnMajor(width, height, 3, scene.input);
  const std::vector<uint8_t> diffuse = fixtures::ToColumnMajor(width, height, 3, scene.diffuse);
  const std::vector<uint8_t> specular = fixtures::ToColumnMajor(width, height, 1, scene.specular);
  fixtures::FastSeparator fast(input, width, height);
  ASSERT_TRUE(fast.ready());
  const fixtures::FastResult result = fast.Run(0.5, 0.3);
  EXPECT_GE(result.clusterCount, 1);

  const double diffusePsnr = Psnr(result.diffuseSamples.data(), diffuse);
  const double specularPsnr = Psnr(result.specularPlane.data(), specular);
  EXPECT_GT(diffusePsnr, kPsnrFloor);
  EXPECT_GT(specularPsnr, kPsnrFloor);
  EXPECT_GT(diffusePsnr, Psnr(input.data(), diffuse) + 5.0);
}

}  // namespace
