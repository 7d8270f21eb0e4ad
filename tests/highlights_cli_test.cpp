// Runs of the `highlights` batch tool: its argument handling, batches with
// failures, and outputs identical to the fixed-path tool's.
#include <gtest/gtest.h>

#include <filesystem>

#include "image/dib_image.h"
#include "separation/separation_run.h"
#include "tests/test_support.h"
#include "tools/fruit_scene.h"

namespace {

using highlights::RunSeparation;
using highlights::RunStatus;
using highlights::SeparationOutcome;

namespace fs = std::filesystem;
using test_support::ListDirectory;
using test_support::ProgramResult;
using test_support::ReadFileBytes;
using test_support::RunProgram;
using test_support::TempDir;
using test_support::WriteFileBytes;

// The fatal assertion needs a void function and returns from this helper only, so a failed save
// marks the test as failed while the calling test still goes on.
void WriteScene(const std::string& path, int width, int height) {
  const FruitScene scene = RenderFruitScene(width, height);
  ASSERT_TRUE(ColourLayerToDib(width, height, scene.input)->Save(path.c_str(), kFileTypeBmp));
}

// Relative names in the arguments resolve against `directory`, so a test can pass "in.bmp" and
// look for the results in its own TempDir.
ProgramResult Highlights(const std::string& directory, const std::vector<std::string>& arguments) {
  return RunProgram(directory, HIGHLIGHTS_PATH, arguments);
}

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  // Looked for anywhere in the error text, so a case pins the telling words and not the whole
  // message.
  const char* messagePart;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure, in
// place of a dump of the struct's bytes.
void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// Every bad command line ends with exit code 2 and a message, before any file
// is written.
TEST_P(UsageErrors, ExitTwoWithAMessageAndWriteNothing) {
  TempDir dir;
  // The inputs that the cases name exist and hold real pictures, apart from in_diffuse.bmp, so a
  // refusal comes from the arguments and not from a missing file.
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  WriteScene(dir.File("in.bmp"), 8, 6);
  WriteScene(dir.File("a/x.bmp"), 8, 6);
  WriteScene(dir.File("b/x.bmp"), 8, 6);
  const auto before = ListDirectory(dir.path());

  const ProgramResult result = Highlights(dir.path().string(), GetParam().arguments);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(GetParam().messagePart), std::string::npos) << result.err;
  // A stray output or a newly made "out" directory would change this listing. "a" is checked on
  // its own below, because the default outputs of a/x.bmp would land there.
  EXPECT_EQ(ListDirectory(dir.path()), before);
  EXPECT_EQ(ListDirectory(dir.path() / "a"), std::vector<std::string>{"x.bmp"});
}

// Short options are reported under their long names: "-t -0.3" must mention --threshold, which
// also shows that a value may begin with a dash. "./in.bmp" is spelled unlike "in.bmp", so
// comparing the argument strings alone would miss that they are one file. In OutputIsAnotherInput
// the default diffuse name of in.bmp, in_diffuse.bmp, equals the second input; that file does not
// exist, so the clash must be found from the names. In SameNamesIntoOneDirectory both inputs would
// give out/x_diffuse.bmp.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrors,
    ::testing::Values(
        UsageCase{"NoInput", {}, "no input file"},
        UsageCase{"OnlyOptions", {"--quiet"}, "no input file"},
        UsageCase{"UnknownOption", {"in.bmp", "--bogus"}, "unknown option '--bogus'"},
        UsageCase{"FlagWithValue", {"in.bmp", "--quiet=yes"}, "takes no value"},
        UsageCase{"MissingValue", {"in.bmp", "--threshold"}, "needs a value"},
        UsageCase{"PercentileNotANumber", {"in.bmp", "--percentile", "half"}, "--percentile"},
        UsageCase{"PercentileTrailingText", {"in.bmp", "--percentile=0.5x"}, "--percentile"},
        UsageCase{"PercentileAboveOne", {"in.bmp", "-p", "1.5"}, "--percentile"},
        UsageCase{"PercentileNegative", {"in.bmp", "--percentile", "-0.1"}, "--percentile"},
        UsageCase{"PercentileNaN", {"in.bmp", "--percentile", "nan"}, "--percentile"},
        UsageCase{"PercentileInfinite", {"in.bmp", "--percentile", "inf"}, "--percentile"},
        UsageCase{"ThresholdZero", {"in.bmp", "--threshold", "0"}, "--threshold"},
        UsageCase{"ThresholdNegative", {"in.bmp", "-t", "-0.3"}, "--threshold"},
        UsageCase{"ThresholdOverflows", {"in.bmp", "--threshold", "1e999"}, "--threshold"},
        UsageCase{"ThresholdNaN", {"in.bmp", "--threshold=NaN"}, "--threshold"},
        UsageCase{"ThresholdEmpty", {"in.bmp", "--threshold="}, "--threshold"},
        UsageCase{"NamedOutputsForSeveralInputs",
                  {"in.bmp", "a/x.bmp", "--diffuse", "d.bmp"},
                  "single input"},
        UsageCase{"OutputIsTheInput", {"in.bmp", "--diffuse", "./in.bmp"}, "overwrite the input"},
        UsageCase{"OutputIsAnotherInput", {"in.bmp", "in_diffuse.bmp"}, "overwrite the input"},
        UsageCase{"OutputsCollide",
                  {"in.bmp", "--diffuse", "same.bmp", "--specular", "same.bmp"},
                  "written twice"},
        UsageCase{"SameNamesIntoOneDirectory",
                  {"a/x.bmp", "b/x.bmp", "--output-dir", "out"},
                  "written twice"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(HighlightsCli, HelpAndVersion) {
  TempDir dir;
  const ProgramResult help = Highlights(dir.path().string(), {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: highlights INPUT.bmp..."), std::string::npos);
  EXPECT_NE(help.out.find("Example:"), std::string::npos);
  const ProgramResult version = Highlights(dir.path().string(), {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // With a start position of 0, rfind can match only at the very beginning, which makes this a
  // prefix test.
  EXPECT_EQ(version.out.rfind("highlights ", 0), 0u);
  EXPECT_TRUE(ListDirectory(dir.path()).empty());
}

TEST(HighlightsCli, WritesDefaultNamesBesideTheInput) {
  TempDir dir;
  fs::create_directories(dir.path() / "photos");
  WriteScene(dir.File("photos/bowl.bmp"), 40, 30);
  const ProgramResult result = Highlights(dir.path().string(), {"photos/bowl.bmp"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // For a single input the line starts with the name itself, without the "[1/4]" kind of counter
  // that a batch prints.
  EXPECT_EQ(result.out.rfind("photos/bowl.bmp: clusters ", 0), 0u) << result.out;
  // The tool runs one level above "photos", so finding the results here shows that default names
  // follow the input's directory and not the working one.
  EXPECT_EQ(ListDirectory(dir.path() / "photos"),
            (std::vector<std::string>{"bowl.bmp", "bowl_diffuse.bmp", "bowl_specular.bmp"}));
}

TEST(HighlightsCli, OutputDirectoryIsCreatedAndQuietPrintsNothing) {
  TempDir dir;
  WriteScene(dir.File("bowl.bmp"), 20, 15);
  // Neither "out" nor "out/nested" exists beforehand, so both levels have to be created.
  const ProgramResult result =
      Highlights(dir.path().string(), {"bowl.bmp", "--output-dir=out/nested", "-q"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ListDirectory(dir.path() / "out/nested"),
            (std::vector<std::string>{"bowl_diffuse.bmp", "bowl_specular.bmp"}));
}

// A file that fails is reported with the decoder's reason and skipped; the
// files around it are still separated, and the exit code says that not all
// succeeded.
TEST(HighlightsCli, BatchGoesOnPastABadFile) {
  TempDir dir;
  WriteScene(dir.File("one.bmp"), 16, 12);
  // The two signature bytes are right but the file ends after four bytes, so the failure comes
  // from the decoder and not from opening the file, as it does for missing.bmp.
  WriteFileBytes(dir.File("bad.bmp"), {'B', 'M', 0, 0});
  WriteScene(dir.File("three.bmp"), 16, 12);
  const ProgramResult result = Highlights(
      dir.path().string(), {"one.bmp", "bad.bmp", "missing.bmp", "three.bmp", "-o", "out"});
  EXPECT_EQ(result.exitCode, 1);
  // The counter runs over the inputs as given, failed ones included, so the last good file is
  // still number 4 of 4.
  EXPECT_NE(result.out.find("[1/4] one.bmp: clusters "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("[4/4] three.bmp: clusters "), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("bad.bmp"), std::string::npos);
  EXPECT_NE(result.err.find("[2/4] bad.bmp: cannot read: Not a BMP"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("[3/4] missing.bmp: cannot read: No such file or directory"),
            std::string::npos)
      << result.err;
  // Two good inputs give two files each; a failed input must leave nothing behind, not even an
  // empty output.
  EXPECT_EQ(ListDirectory(dir.path() / "out"),
            (std::vector<std::string>{"one_diffuse.bmp", "one_specular.bmp", "three_diffuse.bmp",
                                      "three_specular.bmp"}));
}

TEST(HighlightsCli, UnwritableOutputNamesTheFile) {
  TempDir dir;
  WriteScene(dir.File("bowl.bmp"), 16, 12);
  // A directory that already holds the output's name makes opening it for writing fail, even for a
  // user whom file permissions would not stop.
  fs::create_directory(dir.path() / "bowl_specular.bmp");
  const ProgramResult result = Highlights(dir.path().string(), {"bowl.bmp"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("cannot write 'bowl_specular.bmp'"), std::string::npos) << result.err;
}

// Same input and parameters, same machinery: the two tools write the same bytes.
TEST(HighlightsCli, OutputsMatchTheFixedPathTool) {
  TempDir dir;
  fs::create_directories(dir.path() / "images");
  // The fixed-path tool gets no arguments. It is started inside "work", with the scene in the
  // sibling directory "images", and its results are picked up from "work".
  fs::create_directories(dir.path() / "work");
  WriteScene(dir.File("images/fruit.bmp"), 96, 72);
  ASSERT_EQ(RunProgram(dir.File("work"), SEPARATE_HIGHLIGHTS_PATH).exitCode, 0);
  const ProgramResult result = Highlights(
      dir.path().string(), {"images/fruit.bmp", "--diffuse", "d.bmp", "--specular", "s.bmp"});
  // Fatal, because comparing the bytes of outputs that were never written would say nothing about
  // the two tools.
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadFileBytes(dir.File("d.bmp")), ReadFileBytes(dir.File("work/Idf.bmp")));
  EXPECT_EQ(ReadFileBytes(dir.File("s.bmp")), ReadFileBytes(dir.File("work/Isp.bmp")));
}

// Parameters other than the defaults reach the separation unchanged.
TEST(HighlightsCli, ParametersArePassedThrough) {
  TempDir dir;
  WriteScene(dir.File("bowl.bmp"), 64, 48);
  // The reference run happens in this process and writes under its own names, so the tool's
  // default outputs do not replace it. The last two values are the percentile and the threshold,
  // the same numbers that the command line spells out below.
  const SeparationOutcome direct =
      RunSeparation({dir.File("bowl.bmp").c_str(), dir.File("direct_d.bmp").c_str(),
                     dir.File("direct_s.bmp").c_str(), 0.9, 0.05});
  ASSERT_EQ(direct.status, RunStatus::kOk);
  const ProgramResult result =
      Highlights(dir.path().string(), {"bowl.bmp", "--percentile", "0.9", "--threshold", "0.05"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The trailing comma closes the number: without it an expected count of 3 would also match
  // "clusters 31".
  EXPECT_NE(result.out.find("clusters " + std::to_string(direct.clusterCount) + ","),
            std::string::npos)
      << result.out;
  EXPECT_EQ(ReadFileBytes(dir.File("bowl_diffuse.bmp")), ReadFileBytes(dir.File("direct_d.bmp")));
  EXPECT_EQ(ReadFileBytes(dir.File("bowl_specular.bmp")), ReadFileBytes(dir.File("direct_s.bmp")));
}

}  // namespace
