// The batch tool's --method option, through the real executable: every
// spelling reaches the run as the method it names, bad names are usage
// errors, and the gentle method hands a grey picture back unchanged.
#include <gtest/gtest.h>

#include <algorithm>

#include "image/dib_image.h"
#include "image/formats/image_formats.h"
#include "separation/separation_run.h"
#include "tests/support/formats_fixture.h"
#include "tests/support/test_support.h"
#include "tools/fruit_scene.h"

namespace {

using namespace highlights;

namespace fmt = highlights::formats;
using test_support::ListDirectory;
using test_support::ProgramResult;
using test_support::ReadFileBytes;
using test_support::RunProgram;
using test_support::TempDir;

ProgramResult Highlights(const TempDir& dir, const std::vector<std::string>& arguments) {
  return RunProgram(dir.path().string(), HIGHLIGHTS_PATH, arguments);
}

void WriteScene(const std::string& path, int width, int height) {
  const FruitScene scene = RenderFruitScene(width, height);
  ASSERT_TRUE(ColourLayerToDib(width, height, scene.input)->Save(path.c_str(), kFileTypeBmp));
}

// The outputs of the run itself with `method`, as `prefix`_d.bmp and
// `prefix`_s.bmp.
void SeparateDirectly(const TempDir& dir, const std::string& input, Method method,
                      const std::string& prefix) {
  const std::string inputPath = dir.File(input);
  const std::string diffuse = dir.File(prefix + "_d.bmp");
  const std::string specular = dir.File(prefix + "_s.bmp");
  ASSERT_EQ(
      RunSeparation({inputPath.c_str(), diffuse.c_str(), specular.c_str(), 0.5, 0.3, 0, method})
          .error,
      Error::kNone);
}

struct MethodSpelling {
  const char* name;
  std::vector<std::string> arguments;
  Method method;
};

void PrintTo(const MethodSpelling& c, std::ostream* out) { *out << c.name; }

class MethodSpellings : public ::testing::TestWithParam<MethodSpelling> {};

// The outputs are those of the run with the method named; the two methods'
// outputs differ on the fruit scene, so a method lost on the way shows.
TEST_P(MethodSpellings, ReachTheRunAsTheirMethod) {
  TempDir dir;
  WriteScene(dir.File("fruit.bmp"), 64, 48);
  SeparateDirectly(dir, "fruit.bmp", Method::kRatio, "ratio");
  SeparateDirectly(dir, "fruit.bmp", Method::kGentle, "gentle");
  ASSERT_NE(ReadFileBytes(dir.File("ratio_s.bmp")), ReadFileBytes(dir.File("gentle_s.bmp")));

  std::vector<std::string> arguments{"fruit.bmp"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const ProgramResult result = Highlights(dir, arguments);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string expected(MethodName(GetParam().method));
  // The gentle method counts highlights, the ratio method clusters.
  if (!result.out.empty()) {
    const char* counted = GetParam().method == Method::kGentle ? "highlights " : "clusters ";
    EXPECT_EQ(result.out.rfind(std::string("fruit.bmp: ") + counted, 0), 0u) << result.out;
  }
  EXPECT_EQ(ReadFileBytes(dir.File("fruit_diffuse.bmp")),
            ReadFileBytes(dir.File(expected + "_d.bmp")));
  EXPECT_EQ(ReadFileBytes(dir.File("fruit_specular.bmp")),
            ReadFileBytes(dir.File(expected + "_s.bmp")));
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, MethodSpellings,
    ::testing::Values(
        MethodSpelling{"Omitted", {}, kDefaultMethod},
        MethodSpelling{"LongRatio", {"--method", "ratio"}, Method::kRatio},
        MethodSpelling{"LongGentle", {"--method", "gentle"}, Method::kGentle},
        MethodSpelling{"LongWithEquals", {"--method=gentle"}, Method::kGentle},
        MethodSpelling{"Short", {"-m", "gentle"}, Method::kGentle},
        MethodSpelling{"ShortAttached", {"-mgentle"}, Method::kGentle},
        MethodSpelling{"Grouped", {"-qm", "gentle"}, Method::kGentle},
        MethodSpelling{"Abbreviated", {"--meth=gentle"}, Method::kGentle},
        MethodSpelling{
            "WithParameters", {"-m", "gentle", "-p", "0.9", "-t", "0.05"}, Method::kGentle},
        MethodSpelling{"LastWins", {"-m", "gentle", "-m", "ratio"}, Method::kRatio},
        MethodSpelling{"LastWinsTheOtherWay", {"-m", "ratio", "-m", "gentle"}, Method::kGentle}),
    [](const ::testing::TestParamInfo<MethodSpelling>& info) {
      return std::string(info.param.name);
    });

struct BadMethod {
  const char* name;
  std::vector<std::string> arguments;
  const char* messagePart;
};

void PrintTo(const BadMethod& c, std::ostream* out) { *out << c.name; }

class BadMethods : public ::testing::TestWithParam<BadMethod> {};

TEST_P(BadMethods, AreUsageErrorsThatWriteNothing) {
  TempDir dir;
  WriteScene(dir.File("in.bmp"), 8, 6);
  std::vector<std::string> arguments{"in.bmp"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const ProgramResult result = Highlights(dir, arguments);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(GetParam().messagePart), std::string::npos) << result.err;
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"in.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadMethods,
    ::testing::Values(
        BadMethod{"Unknown", {"--method", "soft"}, "--method must be ratio or gentle, not 'soft'"},
        // The word of earlier versions, retired: it would mean
        // another method once the default changes.
        BadMethod{
            "Retired", {"--method", "default"}, "--method must be ratio or gentle, not 'default'"},
        BadMethod{"Capitalised", {"-m", "Gentle"}, "not 'Gentle'"},
        BadMethod{"Prefix", {"--method=gent"}, "not 'gent'"},
        BadMethod{"TrailingText", {"--method", "gentle "}, "not 'gentle '"},
        BadMethod{"Empty", {"--method="}, "not ''"},
        BadMethod{"Missing", {"-m"}, "option '--method' needs a value"}),
    [](const ::testing::TestParamInfo<BadMethod>& info) { return std::string(info.param.name); });

// --help names both methods and the one taken when none is named.
TEST(HighlightsMethod, HelpNamesBothMethodsAndTheDefault) {
  TempDir dir;
  const ProgramResult result = Highlights(dir, {"--help"});
  ASSERT_EQ(result.exitCode, 0);
  const size_t method = result.out.find("-m, --method M");
  const size_t next = result.out.find("-p, --percentile");
  ASSERT_LT(method, next) << result.out;
  const std::string text = result.out.substr(method, next - method);
  for (const Method known : kMethods) {
    EXPECT_NE(text.find(MethodName(known)), std::string::npos) << text;
  }
  EXPECT_NE(text.find("default: " + std::string(MethodName(kDefaultMethod))), std::string::npos)
      << text;
  EXPECT_EQ(result.out.find("@method@"), std::string::npos);
}

// A grey picture through the gentle method comes back as it went in: the
// diffuse BMP is the input file byte for byte, the diffuse PNG decodes to
// the input's pixels, and both specular layers are black. The ratio
// method changes the same BMP, so the comparison can fail.
TEST(HighlightsMethod, GentleHandsAGreyPictureBackUnchanged) {
  TempDir dir;
  DibImage grey(16, 12, 24, kFileTypeBmp);  // rows of 48 bytes: no padding
  for (uint32_t i = 0; i < grey.header.biSizeImage; ++i) grey.pixels[i] = (i / 3 * 37) % 256;
  ASSERT_TRUE(grey.Save(dir.File("grey.bmp").c_str(), kFileTypeBmp));
  test_support::WriteFileBytes(dir.File("grey.png"),
                               formats_fixture::PngBytes(formats_fixture::Noise(20, 14, 1, 8)));

  const ProgramResult result =
      Highlights(dir, {"grey.bmp", "grey.png", "--method", "gentle", "-o", "gentle"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Nothing is taken as a highlight, so the ratio method's warning about
  // pictures without colour would be wrong here.
  EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
  EXPECT_EQ(ReadFileBytes(dir.File("gentle/grey_diffuse.bmp")),
            ReadFileBytes(dir.File("grey.bmp")));
  const fmt::DecodedImage input = fmt::ReadImageFile(dir.File("grey.png").c_str());
  const fmt::DecodedImage diffuse = fmt::ReadImageFile(dir.File("gentle/grey_diffuse.png").c_str());
  ASSERT_TRUE(input.status.ok() && diffuse.status.ok());
  EXPECT_EQ(diffuse.format, fmt::Format::kPng);
  ASSERT_EQ(diffuse.image->header.biSizeImage, input.image->header.biSizeImage);
  EXPECT_TRUE(std::equal(input.image->pixels, input.image->pixels + input.image->header.biSizeImage,
                         diffuse.image->pixels));
  for (const char* name : {"gentle/grey_specular.bmp", "gentle/grey_specular.png"}) {
    const fmt::DecodedImage specular = fmt::ReadImageFile(dir.File(name).c_str());
    ASSERT_TRUE(specular.status.ok()) << name;
    const uint8_t* pixels = specular.image->pixels;
    EXPECT_TRUE(std::all_of(pixels, pixels + specular.image->header.biSizeImage, [](uint8_t v) {
      return v == 0;
    })) << name;
  }

  const ProgramResult byRatio = Highlights(dir, {"grey.bmp", "-m", "ratio", "-o", "ratio"});
  ASSERT_EQ(byRatio.exitCode, 0);
  EXPECT_NE(byRatio.err.find("warning: the image has no colour"), std::string::npos);
  EXPECT_NE(ReadFileBytes(dir.File("ratio/grey_diffuse.bmp")), ReadFileBytes(dir.File("grey.bmp")));
}

}  // namespace
