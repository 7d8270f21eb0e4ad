// The gentle separation: what it must leave alone (pictures without
// highlights, grey pictures, and the bumps of real photographs that are not
// highlights: the defocused border of two colours, JPEG blocks, glare), what
// it must take out (a lobe on a texture, a clipped core filled from the
// surface around it), what it may never do (a specular value above the
// pixel's smallest sample), that its output does not depend on the thread
// count or the instruction set, and floors on its figures for two rendered
// scenes.
#include "separation/gentle_separation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image/dib_image.h"
#include "separation/gentle/kernels/blur_kernels.h"
#include "separation/separation_pass.h"
#include "separation/separation_run.h"
#include "tests/support/separation_fixtures.h"
#include "tests/support/test_support.h"
#include "tools/fruit_scene.h"
#include "tools/separation_figures.h"
#include "tools/truth_scenes.h"

namespace {

using namespace highlights;

// One gentle pass over a picture of red, green, blue samples, row by row
// from the top; the outputs in the same order.
struct GentleOutput {
  highlights::GentleResult result;
  std::vector<uint8_t> specular;
  std::vector<uint8_t> diffuse;
};

GentleOutput Separate(const std::vector<uint8_t>& input, int width, int height, int threadCount = 0,
                      InstructionSet set = SupportedInstructionSets().back()) {
  // The pass's rows: blue, green, red, bottom row first, padded to 4 bytes.
  const size_t stride = (3 * static_cast<size_t>(width) + 3) & ~size_t{3};
  const size_t specularStride = (static_cast<size_t>(width) + 3) & ~size_t{3};
  std::vector<uint8_t> rows(stride * height + 1), diffuseRows(stride * height + 1, 0xA5),
      specularRows(specularStride * height + 1, 0xA5);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        rows[(height - 1 - y) * stride + 3 * x + c] = input[3 * (y * width + x) + 2 - c];
      }
    }
  }
  GentleOutput out;
  highlights::GentlePass pass(threadCount, set);
  EXPECT_TRUE(pass.Prepare(width, height));
  out.result = pass.Run(PassImages{width, height, rows.data(), stride, diffuseRows.data(), stride,
                                   specularRows.data(), specularStride});
  out.diffuse.resize(input.size());
  out.specular.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      out.specular[y * width + x] = specularRows[(height - 1 - y) * specularStride + x];
      for (int c = 0; c < 3; ++c) {
        out.diffuse[3 * (y * width + x) + 2 - c] =
            diffuseRows[(height - 1 - y) * stride + 3 * x + c];
      }
    }
  }
  return out;
}

std::vector<uint8_t> SceneInput(const std::string& name, int width, int height) {
  highlights::TruthScene scene;
  EXPECT_TRUE(highlights::RenderTruthScene(name, width, height, scene)) << name;
  return scene.input;
}

// Colours from the whole cube, in runs of a few equal pixels.
std::vector<uint8_t> RandomColours(int width, int height, uint32_t seed) {
  fixtures::Random random(seed);
  std::vector<uint8_t> samples(3 * static_cast<size_t>(width) * height);
  for (size_t p = 0; p < samples.size(); p += 3) {
    if (p == 0 || random.Below(3) == 0) {
      for (int c = 0; c < 3; ++c) samples[p + c] = random.Byte();
    } else {
      std::copy_n(&samples[p - 3], 3, &samples[p]);
    }
  }
  return samples;
}

void ExpectUnchanged(const std::vector<uint8_t>& input, int width, int height) {
  const GentleOutput out = Separate(input, width, height);
  ASSERT_TRUE(out.result.ok);
  EXPECT_EQ(out.diffuse, input);
  EXPECT_EQ(std::count(out.specular.begin(), out.specular.end(), 0),
            static_cast<long>(out.specular.size()));
}

TEST(GentleSeparation, LeavesAPictureWithoutHighlightsAsItIs) {
  // The large size once showed texture at the saturated end of a material
  // lifted as highlights on a more saturated one.
  for (const auto& [width, height] :
       {std::pair{320, 240}, std::pair{640, 480}, std::pair{1600, 1200}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ExpectUnchanged(SceneInput("no-highlight", width, height), width, height);
  }
}

TEST(GentleSeparation, LeavesGreyPicturesAsTheyAre) {
  const int width = 320, height = 240;
  {
    SCOPED_TRACE("rendered grey picture with highlights");
    ExpectUnchanged(SceneInput("grey-picture", width, height), width, height);
  }
  {
    SCOPED_TRACE("random greys");
    fixtures::Random random(7);
    std::vector<uint8_t> grey(3 * static_cast<size_t>(width) * height);
    for (size_t p = 0; p < grey.size(); p += 3) grey[p] = grey[p + 1] = grey[p + 2] = random.Byte();
    ExpectUnchanged(grey, width, height);
  }
  {
    SCOPED_TRACE("one flat grey");
    ExpectUnchanged(std::vector<uint8_t>(3 * static_cast<size_t>(width) * height, 200), width,
                    height);
  }
}

// Every pixel: the specular value at most the smallest sample; each
// diffuse sample the input less at most the specular value, and less
// exactly it where the input is not clipped (clipped samples may be filled
// with less).
void ExpectWhiteSpecularWithinMinimum(const std::vector<uint8_t>& input, const GentleOutput& out) {
  size_t violations = 0;
  for (size_t p = 0; p < out.specular.size(); ++p) {
    const int s = out.specular[p];
    const int minimum = std::min({input[3 * p], input[3 * p + 1], input[3 * p + 2]});
    bool wrong = s > minimum;
    for (int c = 0; c < 3; ++c) {
      const int taken = input[3 * p + c] - out.diffuse[3 * p + c];
      wrong = wrong || taken < 0 || taken > s || (input[3 * p + c] < 250 && taken != s);
    }
    violations += wrong ? 1 : 0;
  }
  EXPECT_TRUE(out.result.ok);
  EXPECT_EQ(violations, 0u);
}

TEST(GentleSeparation, SpecularNeverExceedsThePixelsMinimum) {
  const int width = 200, height = 150;
  for (const std::string& name : highlights::TruthSceneNames()) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> input = SceneInput(name, width, height);
    ExpectWhiteSpecularWithinMinimum(input, Separate(input, width, height));
  }
  for (const uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("random colours, seed " + std::to_string(seed));
    const std::vector<uint8_t> input = RandomColours(width, height, seed);
    ExpectWhiteSpecularWithinMinimum(input, Separate(input, width, height));
  }
  // The lifted scene must really lift something, or the test shows nothing.
  const std::vector<uint8_t> fruit = SceneInput("fruit", width, height);
  const GentleOutput out = Separate(fruit, width, height);
  EXPECT_GT(
      std::count_if(out.specular.begin(), out.specular.end(), [](uint8_t s) { return s > 0; }),
      100);
}

TEST(GentleSeparation, TinyPicturesAreLeftValid) {
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{1, 7}, std::pair{7, 1},
                                      std::pair{2, 2}, std::pair{3, 3}, std::pair{17, 5}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::vector<uint8_t> input = RandomColours(width, height, 11);
    ExpectWhiteSpecularWithinMinimum(input, Separate(input, width, height));
  }
  const GentleOutput empty = Separate({}, 0, 0);
  EXPECT_TRUE(empty.result.ok);
  EXPECT_EQ(empty.result.highlightCount, 0);
}

// Small rendered pictures of what real photographs hold: a surface colour
// per pixel plus white light, with the noise of a camera.
struct Fixture {
  int width = 96, height = 96;
  std::vector<double> surface;   // red, green, blue per pixel, row by row
  std::vector<double> specular;  // white light added, per pixel

  explicit Fixture(const std::function<void(int, int, double*)>& colour, int w = 96, int h = 96)
      : width(w),
        height(h),
        surface(3 * static_cast<size_t>(w) * h),
        specular(static_cast<size_t>(w) * h, 0.0) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) colour(x, y, &surface[3 * (static_cast<size_t>(y) * w + x)]);
    }
  }
  void AddLobe(double cx, double cy, double sigma, double peak) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double squaredDistance =
            ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (sigma * sigma);
        specular[static_cast<size_t>(y) * width + x] += peak * std::exp(-0.5 * squaredDistance);
      }
    }
  }
  std::vector<uint8_t> Diffuse() const { return Bytes(false, 0); }
  std::vector<uint8_t> Input(uint32_t noiseSeed = 9) const { return Bytes(true, noiseSeed); }

 private:
  std::vector<uint8_t> Bytes(bool withLight, uint32_t seed) const {
    fixtures::Random random(seed);
    std::vector<uint8_t> out(surface.size());
    for (size_t i = 0; i < out.size(); ++i) {
      double v = surface[i];
      if (withLight) v += specular[i / 3] + (static_cast<double>(random.Below(5)) - 2.0);
      out[i] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
    return out;
  }
};

double Smoothstep(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

size_t ChangedPixels(const std::vector<uint8_t>& input, const GentleOutput& out) {
  size_t changed = 0;
  for (size_t p = 0; p < out.specular.size(); ++p) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(input[3 * p + c] - out.diffuse[3 * p + c]) > 2) {
        ++changed;
        break;
      }
    }
  }
  return changed;
}

// Bumps that are not highlights pass unchanged: each fixture is one that an
// earlier form of the method damaged on real photographs.
TEST(GentleSeparation, LeavesBumpsThatAreNotHighlightsAlone) {
  const Fixture border([](int x, int, double* rgb) {
    // Two saturated colours meeting along a defocused border, paler where
    // they mix.
    const double t = Smoothstep((x - 40) / 16.0);
    const double red[3] = {210, 40, 30}, green[3] = {40, 170, 60};
    for (int c = 0; c < 3; ++c) rgb[c] = (1 - t) * red[c] + t * green[c] + 30 * t * (1 - t);
  });
  const Fixture blocks([](int x, int y, double* rgb) {
    // A smooth orange with the 8 x 8 blocks of a strong JPEG: each block's
    // brightness and colour a little off.
    fixtures::Random random(static_cast<uint32_t>((y / 8) * 64 + x / 8 + 1));
    const double lift = static_cast<double>(random.Below(13)) - 4.0;
    const double base[3] = {200.0 - y * 0.3, 120.0 + x * 0.2, 50.0};
    for (int c = 0; c < 3; ++c) rgb[c] = base[c] + lift + static_cast<double>(random.Below(5));
  });
  const Fixture glare([](int x, int y, double* rgb) {
    // The sun's clipped disc in a blue sky with its glare, which falls off
    // far more slowly than a highlight and is no reflection.
    const double r = std::hypot(x - 48.0, y - 48.0);
    const double light = r < 10 ? 255.0 : 200.0 * std::exp(-(r - 10) / 30.0);
    const double sky[3] = {90, 140, 210};
    for (int c = 0; c < 3; ++c) rgb[c] = std::min(255.0, sky[c] + light);
  });
  const struct {
    const char* name;
    const Fixture& fixture;
  } cases[] = {{"defocused border of two colours", border},
               {"smooth area with JPEG blocks", blocks},
               {"glare around the sun", glare}};
  for (const auto& [name, fixture] : cases) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> input = fixture.Input();
    const GentleOutput out = Separate(input, fixture.width, fixture.height);
    ASSERT_TRUE(out.result.ok);
    EXPECT_EQ(ChangedPixels(input, out), 0u);
  }
}

// The light a pass takes out of a fixture, as a share of the light added,
// and the largest error of its diffuse samples against the surface.
struct Recovery {
  double taken = 0.0;
  int worstError = 0;
  int worstFarAway = 0;  // error where no light was added
};

Recovery Measure(const Fixture& fixture, const GentleOutput& out) {
  const std::vector<uint8_t> truth = fixture.Diffuse();
  double added = 0.0, taken = 0.0;
  Recovery r;
  for (size_t p = 0; p < out.specular.size(); ++p) {
    const double s = fixture.specular[p];
    if (s > 4.0) {
      added += s;
      taken += std::min<double>(out.specular[p], s);
    }
    for (int c = 0; c < 3; ++c) {
      const int error = std::abs(out.diffuse[3 * p + c] - truth[3 * p + c]);
      r.worstError = std::max(r.worstError, error);
      if (s < 0.5) r.worstFarAway = std::max(r.worstFarAway, error);
    }
  }
  r.taken = taken / added;
  return r;
}

TEST(GentleSeparation, TakesALobeOffATextureAndLeavesTheTexture) {
  Fixture fixture([](int x, int y, double* rgb) {
    const double stripes = 8.0 * std::sin(x * 0.9 + y * 0.35);
    rgb[0] = 70 + stripes;
    rgb[1] = 120 + stripes;
    rgb[2] = 60 + 0.5 * stripes;
  });
  fixture.AddLobe(47.3, 50.6, 6.0, 90.0);
  const GentleOutput out = Separate(fixture.Input(), fixture.width, fixture.height);
  ASSERT_TRUE(out.result.ok);
  EXPECT_EQ(out.result.highlightCount, 1);
  const Recovery r = Measure(fixture, out);
  EXPECT_GT(r.taken, 0.6);
  EXPECT_LE(r.worstFarAway, 3);  // the noise's own
}

TEST(GentleSeparation, FillsAClippedCoreWithTheSurfaceAroundIt) {
  // An orange surface shaded from left to right, a lobe that clips its red
  // and green samples over a disc of several pixels.
  Fixture fixture([](int x, int y, double* rgb) {
    rgb[0] = 190 + 0.3 * x;
    rgb[1] = 110 + 0.2 * y;
    rgb[2] = 50;
  });
  fixture.AddLobe(48.0, 48.0, 7.0, 180.0);
  const std::vector<uint8_t> input = fixture.Input();
  const GentleOutput out = Separate(input, fixture.width, fixture.height);
  ASSERT_TRUE(out.result.ok);
  // The clipped samples come out near the surface under them, not white.
  const std::vector<uint8_t> truth = fixture.Diffuse();
  size_t clipped = 0;
  double error = 0.0;
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] < 255) continue;
    ++clipped;
    error += std::abs(out.diffuse[i] - truth[i]);
  }
  ASSERT_GT(clipped, 50u);
  EXPECT_LT(error / static_cast<double>(clipped), 20.0);  // white is 50 to 90 above
  const Recovery r = Measure(fixture, out);
  EXPECT_GT(r.taken, 0.5);
  EXPECT_LE(r.worstFarAway, 3);
}

TEST(GentleSeparation, OutputDoesNotDependOnTheThreadCountOrTheInstructionSet) {
  // An odd size: the rows end in part of a piece, and of a vector.
  const int width = 321, height = 243;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> pictures = {
      {"fruit", SceneInput("fruit", width, height)},
      {"noisy", SceneInput("noisy", width, height)},
      {"random", RandomColours(width, height, 5)},
  };
  for (const auto& [name, input] : pictures) {
    SCOPED_TRACE(name);
    const GentleOutput one = Separate(input, width, height, 1, InstructionSet::kScalar);
    if (name != "random") {
      EXPECT_GT(
          std::count_if(one.specular.begin(), one.specular.end(), [](uint8_t s) { return s > 0; }),
          0);
    }
    for (const InstructionSet set : SupportedInstructionSets()) {
      for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(std::string(InstructionSetName(set)) + ", threads " + std::to_string(threads));
        const GentleOutput many = Separate(input, width, height, threads, set);
        EXPECT_EQ(many.result.highlightCount, one.result.highlightCount);
        EXPECT_EQ(many.specular, one.specular);
        EXPECT_EQ(many.diffuse, one.diffuse);
      }
    }
  }
}

// Every table's blur kernel gives the twin's floats, and both the sum of
// the taps' products taken tap by tap, over rows of every length a vector
// or a block may end in part of, at unaligned starts, for one tap and for
// the taps of the smallest and largest blurs.
TEST(GentleKernels, BlurKernelsAreTheTwins) {
  const gentle::BlurKernels* twin = gentle::BlurKernelsFor(InstructionSet::kScalar);
  ASSERT_NE(twin, nullptr);
  fixtures::Random random(21);
  std::vector<float> in(400);
  for (float& v : in) v = static_cast<float>(random.Below(1 << 20)) / 4096.0f;
  std::vector<float> taps(15);
  for (float& t : taps) t = static_cast<float>(random.Below(1 << 20)) / static_cast<float>(1 << 24);
  for (const InstructionSet set : SupportedInstructionSets()) {
    const gentle::BlurKernels* kernels = gentle::BlurKernelsFor(set);
    ASSERT_NE(kernels, nullptr) << InstructionSetName(set);
    for (const int32_t tapCount : {1, 2, 7, 15}) {
      for (const int32_t count : {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 65, 250}) {
        for (const int offset : {0, 1, 3}) {
          SCOPED_TRACE(std::string(kernels->name) + ", " + std::to_string(tapCount) + " taps, " +
                       std::to_string(count) + " at " + std::to_string(offset));
          std::vector<const float*> rows(tapCount);
          for (int32_t k = 0; k < tapCount; ++k) rows[k] = in.data() + offset + 7 * k;
          std::vector<float> summed(300, -1.0f);
          for (int32_t x = 0; x < count; ++x) {
            float sum = taps[0] * rows[0][x];
            for (int32_t k = 1; k < tapCount; ++k) sum += taps[k] * rows[k][x];
            summed[offset + x] = sum;
          }
          std::vector<float> expected(300, -1.0f), actual(300, -1.0f);
          twin->weightedSum(expected.data() + offset, rows.data(), taps.data(), tapCount, count);
          kernels->weightedSum(actual.data() + offset, rows.data(), taps.data(), tapCount, count);
          EXPECT_EQ(std::memcmp(summed.data(), expected.data(), 4 * summed.size()), 0);
          EXPECT_EQ(std::memcmp(expected.data(), actual.data(), 4 * expected.size()), 0);
        }
      }
    }
  }
}

// Measured once at 640x480 (fruit: PSNR 48.18 dB, 38.12 dB on the
// highlight pixels, harm 0.00 %, recall 83.6 %; pale: 34.39 dB, 24.88 dB,
// 0.00 %, 7.3 %; leaving them as they are scores 33.93 and 33.83 dB, the
// ratio method 39.93 and 17.50 dB). The scenes render the same
// everywhere, so a drop below a floor is a change of the pass.
struct Floor {
  const char* scene;
  double psnr, psnrSpecular, maxHarm, recall;
};
constexpr Floor kFloors[] = {
    {"fruit", 47.9, 37.8, 0.001, 0.82},
    {"pale", 34.2, 24.7, 0.001, 0.06},
};

TEST(GentleSeparation, FiguresOnRenderedScenesStayAboveTheirFloors) {
  const int width = 640, height = 480;
  for (const Floor& floor : kFloors) {
    SCOPED_TRACE(floor.scene);
    highlights::TruthScene scene;
    ASSERT_TRUE(highlights::RenderTruthScene(floor.scene, width, height, scene));
    highlights::SeparatedLayers layers;
    ASSERT_TRUE(highlights::SeparateInMemory(width, height, scene.input,
                                             highlights::Method::kGentle, layers));
    const highlights::SeparationFigures f = highlights::MeasureSeparation(scene, layers);
    const highlights::SeparatedLayers asIs{scene.input,
                                           std::vector<uint8_t>(scene.specular.size(), 0)};
    EXPECT_GT(f.psnr, floor.psnr);
    EXPECT_GT(f.psnrSpecular, floor.psnrSpecular);
    EXPECT_LE(f.harm, floor.maxHarm);
    EXPECT_GT(f.recall, floor.recall);
    EXPECT_GT(f.psnr, highlights::MeasureSeparation(scene, asIs).psnr);
  }
}

// The run, asked for the gentle method, saves what the pass gives.
TEST(GentleSeparation, TheRunSavesTheGentlePass) {
  const int width = 160, height = 120;
  test_support::TempDir dir;
  const FruitScene scene = RenderFruitScene(width, height);
  const std::string inputPath = dir.File("in.bmp");
  ASSERT_TRUE(ColourLayerToDib(width, height, scene.input)->Save(inputPath.c_str(), kFileTypeBmp));
  const std::string diffusePath = dir.File("diffuse.bmp"), specularPath = dir.File("specular.bmp");
  SeparationRequest request{inputPath.c_str(), diffusePath.c_str(), specularPath.c_str(), 0.5, 0.3};
  request.method = highlights::Method::kGentle;
  const SeparationOutcome outcome = RunSeparation(request);
  ASSERT_EQ(outcome.error, Error::kNone);

  GentleOutput expected = Separate(scene.input, width, height);
  EXPECT_EQ(outcome.clusterCount, expected.result.highlightCount);
  EXPECT_GT(std::count_if(expected.specular.begin(), expected.specular.end(),
                          [](uint8_t s) { return s > 0; }),
            0);
  const std::string scratchPath = dir.File("expected.bmp");
  EXPECT_EQ(
      test_support::ReadFileBytes(diffusePath),
      fixtures::SavedAsNewBitmap(scratchPath, width, height, 3,
                                 fixtures::ToColumnMajor(width, height, 3, expected.diffuse)));
  EXPECT_EQ(
      test_support::ReadFileBytes(specularPath),
      fixtures::SavedAsNewBitmap(scratchPath, width, height, 1,
                                 fixtures::ToColumnMajor(width, height, 1, expected.specular)));
}

}  // namespace
