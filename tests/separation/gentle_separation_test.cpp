// The gentle separation: what it must leave alone (pictures without
// highlights, grey pictures), what it may never do (a specular value above
// the pixel's smallest sample), that its output does not depend on the
// thread count or the kernels' instruction set, and floors on its figures
// for two rendered scenes.
#include "separation/gentle_separation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "image/dib_image.h"
#include "separation/gentle/colour_kernels.h"
#include "separation/gentle/gentle_pass.h"
#include "separation/separation_pass.h"
#include "separation/separation_run.h"
#include "tests/support/separation_fixtures.h"
#include "tests/support/test_support.h"
#include "tools/fruit_scene.h"
#include "tools/separation_figures.h"
#include "tools/truth_scenes.h"

namespace {

using namespace highlights;

// One gentle pass over column-major samples, with the outputs prepared as
// the run prepares them.
struct GentleOutput {
  highlights::GentleResult result;
  std::vector<uint8_t> specular;
  std::vector<uint8_t> diffuse;
};

GentleOutput Separate(const std::vector<uint8_t>& input, int width, int height,
                      int threadCount = 0) {
  GentleOutput out;
  const size_t n = static_cast<size_t>(width) * height;
  out.specular.assign(n, 0);
  out.diffuse = input;
  std::vector<uint8_t> scratch(n, 0xA5);
  out.result = highlights::SeparateGently(input.data(), width, height, out.specular.data(),
                                          out.diffuse.data(), scratch.data(), {threadCount});
  return out;
}

std::vector<uint8_t> SceneInput(const std::string& name, int width, int height) {
  highlights::TruthScene scene;
  EXPECT_TRUE(highlights::RenderTruthScene(name, width, height, scene)) << name;
  return fixtures::ToColumnMajor(width, height, 3, scene.input);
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

// Every pixel: the specular value at most the smallest sample, and the
// diffuse samples exactly the input less it.
void ExpectWhiteSpecularWithinMinimum(const std::vector<uint8_t>& input, const GentleOutput& out) {
  size_t violations = 0;
  for (size_t p = 0; p < out.specular.size(); ++p) {
    const uint8_t s = out.specular[p];
    const uint8_t minimum = std::min({input[3 * p], input[3 * p + 1], input[3 * p + 2]});
    bool wrong = s > minimum;
    for (int c = 0; c < 3; ++c) wrong = wrong || out.diffuse[3 * p + c] != input[3 * p + c] - s;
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
  for (const auto& [width, height] :
       {std::pair{1, 1}, std::pair{1, 7}, std::pair{7, 1}, std::pair{2, 2}, std::pair{3, 3}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::vector<uint8_t> input = RandomColours(width, height, 11);
    ExpectWhiteSpecularWithinMinimum(input, Separate(input, width, height));
  }
  const GentleOutput empty = Separate({}, 0, 0);
  EXPECT_TRUE(empty.result.ok);
  EXPECT_EQ(empty.result.clusterCount, 0);
}

// Runs the pass with the kernels of `set`.
GentleOutput SeparateWith(InstructionSet set, const std::vector<uint8_t>& input, int width,
                          int height, int threadCount) {
  const gentle::ColourKernels* kernels = gentle::ColourKernelsFor(set);
  EXPECT_NE(kernels, nullptr);
  GentleOutput out;
  const size_t n = static_cast<size_t>(width) * height;
  out.specular.assign(n, 0);
  out.diffuse = input;
  std::vector<uint8_t> scratch(n, 0xA5);
  out.result =
      gentle::RunGentlePass(input.data(), width, height, out.specular.data(), out.diffuse.data(),
                            scratch.data(), threadCount, gentle::GentleTuning{}, *kernels);
  return out;
}

TEST(GentleSeparation, OutputDoesNotDependOnTheThreadCountOrTheInstructionSet) {
  // An odd height: columns end in part of a vector.
  const int width = 321, height = 243;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> pictures = {
      {"fruit", SceneInput("fruit", width, height)},
      {"noisy", SceneInput("noisy", width, height)},
      {"random", RandomColours(width, height, 5)},
  };
  for (const auto& [name, input] : pictures) {
    SCOPED_TRACE(name);
    const GentleOutput one = SeparateWith(InstructionSet::kScalar, input, width, height, 1);
    EXPECT_GT(
        std::count_if(one.specular.begin(), one.specular.end(), [](uint8_t s) { return s > 0; }),
        0);
    for (const InstructionSet set : SupportedInstructionSets()) {
      for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(std::string(InstructionSetName(set)) + ", threads " + std::to_string(threads));
        const GentleOutput many = SeparateWith(set, input, width, height, threads);
        EXPECT_EQ(many.result.clusterCount, one.result.clusterCount);
        EXPECT_EQ(many.specular, one.specular);
        EXPECT_EQ(many.diffuse, one.diffuse);
      }
    }
  }
}

// Every colour of the cube, a plane of red at a time, gets the same code
// and histogram word from every kernel table: the vector hue and saturation
// bins, with their reciprocals worked out rather than looked up, are the
// twin's, and so are the counted pixels (range at least 9, none clipped).
TEST(GentleKernels, EveryColourGetsTheTwinsCodeAndWord) {
  constexpr int kMinRange = 9;
  std::vector<uint8_t> plane(3 * 65536);
  std::vector<uint32_t> twin(65536), codes(65536);
  std::vector<uint64_t> twinWords(65536), words(65536);
  for (const InstructionSet set : SupportedInstructionSets()) {
    SCOPED_TRACE(InstructionSetName(set));
    const gentle::ColourKernels& kernels = *gentle::ColourKernelsFor(set);
    for (int red = 0; red < 256; ++red) {
      for (int i = 0; i < 65536; ++i) {
        plane[3 * i] = static_cast<uint8_t>(red);
        plane[3 * i + 1] = static_cast<uint8_t>(i >> 8);
        plane[3 * i + 2] = static_cast<uint8_t>(i);
      }
      gentle::kScalarColourKernels.codes(plane.data(), 65536, twin.data());
      gentle::kScalarColourKernels.words(twin.data(), 65536, kMinRange, twinWords.data());
      // Odd counts, so that the last pixels go to the twin's tail.
      kernels.codes(plane.data(), 65535, codes.data());
      codes[65535] = twin[65535];
      ASSERT_EQ(codes, twin) << "red " << red;
      kernels.words(codes.data(), 65533, kMinRange, words.data());
      std::copy(twinWords.end() - 3, twinWords.end(), words.end() - 3);
      ASSERT_EQ(words, twinWords) << "red " << red;
    }
  }
}

// The specular values of every table equal the twin's, over codes of every
// minimum and range, and cells with and without a material, with
// thresholds that are met exactly, missed by a hair or infinite.
TEST(GentleKernels, SpecularValuesAreTheTwins) {
  gentle::SpecularTables tables;
  tables.minRange = 9;
  fixtures::Random random(3);
  for (int cell = 0; cell < gentle::kCellCount; ++cell) {
    const double shade = random.Below(4) == 0 ? -1.0 : random.Below(1000) / 999.0;
    const double threshold = random.Below(5) == 0 ? std::numeric_limits<double>::infinity()
                                                  : 3.0 + random.Below(2000) / 10.0;
    tables.cells[cell] = {shade, threshold};
  }
  tables.cells[7] = {0.5, 20.0};  // minimum 30, range 20: s = 20 exactly
  std::vector<uint32_t> codes;
  for (int minimum = 0; minimum < 256; ++minimum) {
    for (int range = 0; minimum + range < 256; range += 3) {
      const uint32_t cell = random.Below(gentle::kCellCount);
      codes.push_back(cell | static_cast<uint32_t>(minimum) << gentle::kCodeMinimumShift |
                      static_cast<uint32_t>(range) << gentle::kCodeRangeShift |
                      (minimum + range == 255 ? gentle::kCodeClipped : 0u));
    }
  }
  codes.push_back(7u | 30u << gentle::kCodeMinimumShift | 20u << gentle::kCodeRangeShift);
  std::vector<uint16_t> twin(codes.size()), packed(codes.size());
  gentle::kScalarColourKernels.specular(codes.data(), codes.size(), tables, twin.data());
  EXPECT_EQ(twin.back(), 20u << 8 | 20u);
  EXPECT_GT(std::count_if(twin.begin(), twin.end(), [](uint16_t p) { return p != 0; }), 1000);
  for (const InstructionSet set : SupportedInstructionSets()) {
    SCOPED_TRACE(InstructionSetName(set));
    gentle::ColourKernelsFor(set)->specular(codes.data(), codes.size(), tables, packed.data());
    EXPECT_EQ(packed, twin);
  }
}

// Measured once at 320x240 (fruit: PSNR 41.42 dB, 31.34 dB on the
// highlight pixels, harm 0.00 %, recall 55.0 %; pale: 34.56 dB, 25.08 dB,
// 0.00 %, 11.1 %; leaving them as they are scores 33.95 and 33.83 dB, the
// default method 40.08 and 17.56 dB). The scenes render the same
// everywhere, so a drop below a floor is a change of the pass.
struct Floor {
  const char* scene;
  double psnr, psnrSpecular, maxHarm, recall;
};
constexpr Floor kFloors[] = {
    {"fruit", 41.2, 31.1, 0.001, 0.53},
    {"pale", 34.4, 24.9, 0.001, 0.10},
};

TEST(GentleSeparation, FiguresOnRenderedScenesStayAboveTheirFloors) {
  const int width = 320, height = 240;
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
  const int width = 64, height = 48;
  test_support::TempDir dir;
  const FruitScene scene = RenderFruitScene(width, height);
  const std::string inputPath = dir.File("in.bmp");
  ASSERT_TRUE(ColourLayerToDib(width, height, scene.input)->Save(inputPath.c_str(), kFileTypeBmp));
  const std::string diffusePath = dir.File("diffuse.bmp"), specularPath = dir.File("specular.bmp");
  SeparationRequest request{inputPath.c_str(), diffusePath.c_str(), specularPath.c_str(), 0.5, 0.3};
  request.method = highlights::Method::kGentle;
  const SeparationOutcome outcome = RunSeparation(request);
  ASSERT_EQ(outcome.error, Error::kNone);

  const std::vector<uint8_t> input = fixtures::ToColumnMajor(width, height, 3, scene.input);
  GentleOutput expected = Separate(input, width, height);
  EXPECT_EQ(outcome.clusterCount, expected.result.clusterCount);
  EXPECT_GT(std::count_if(expected.specular.begin(), expected.specular.end(),
                          [](uint8_t s) { return s > 0; }),
            0);
  const std::string scratchPath = dir.File("expected.bmp");
  EXPECT_EQ(test_support::ReadFileBytes(diffusePath),
            fixtures::SavedAsNewBitmap(scratchPath, width, height, 3, expected.diffuse));
  EXPECT_EQ(test_support::ReadFileBytes(specularPath),
            fixtures::SavedAsNewBitmap(scratchPath, width, height, 1, expected.specular));
}

}  // namespace
