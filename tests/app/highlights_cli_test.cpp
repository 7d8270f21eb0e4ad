// Runs of the `highlights` batch tool: its argument handling, batches with
// failures, and outputs identical to the fixed-path tool's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "image/dib_image.h"
#include "separation/separation_run.h"
#include "tests/support/test_support.h"
#include "tools/fruit_scene.h"

using namespace highlights;

namespace {

using highlights::Error;
using highlights::RunSeparation;
using highlights::SeparationOutcome;

namespace fs = std::filesystem;
using namespace test_support;

void WriteScene(const std::string& path, int width, int height) {
  const FruitScene scene = RenderFruitScene(width, height);
  ASSERT_TRUE(ColourLayerToDib(width, height, scene.input)->Save(path.c_str(), kFileTypeBmp));
}

ProgramResult Highlights(const std::string& directory, const std::vector<std::string>& arguments) {
  return RunProgram(directory, HIGHLIGHTS_PATH, arguments);
}

// The separation run directly on `input` in `dir`, its outputs saved as
// direct_d.bmp and direct_s.bmp: what the tool's must equal.
SeparationOutcome SeparateDirectly(const TempDir& dir, const std::string& input, double percentile,
                                   double threshold, Method method = kDefaultMethod) {
  const std::string in = dir.File(input), diffuse = dir.File("direct_d.bmp"),
                    specular = dir.File("direct_s.bmp");
  SeparationRequest request{in.c_str(), diffuse.c_str(), specular.c_str(), percentile, threshold};
  request.method = method;
  return RunSeparation(request);
}

// The tool's outputs for `stem`.bmp are the direct run's, byte for byte.
void ExpectTheDirectOutputs(const TempDir& dir, const std::string& stem) {
  EXPECT_EQ(ReadFileBytes(dir.File(stem + "_diffuse.bmp")),
            ReadFileBytes(dir.File("direct_d.bmp")));
  EXPECT_EQ(ReadFileBytes(dir.File(stem + "_specular.bmp")),
            ReadFileBytes(dir.File("direct_s.bmp")));
}

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* messagePart;
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// Every bad command line ends with exit code 2 and a message, before any file
// is written.
TEST_P(UsageErrors, ExitTwoWithAMessageAndWriteNothing) {
  TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  WriteScene(dir.File("in.bmp"), 8, 6);
  WriteScene(dir.File("a/x.bmp"), 8, 6);
  WriteScene(dir.File("b/x.bmp"), 8, 6);
  // Pictures whose names look like options.
  WriteScene(dir.File("-photo.bmp"), 8, 6);
  WriteScene(dir.File("-x.bmp"), 8, 6);
  WriteScene(dir.File("--old.bmp"), 8, 6);
  const auto before = ListDirectory(dir.path());

  const ProgramResult result = Highlights(dir.path().string(), GetParam().arguments);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(GetParam().messagePart), std::string::npos) << result.err;
  EXPECT_EQ(ListDirectory(dir.path()), before);
  EXPECT_EQ(ListDirectory(dir.path() / "a"), std::vector<std::string>{"x.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrors,
    ::testing::Values(
        UsageCase{"NoInput", {}, "no input file"},
        UsageCase{"OnlyOptions", {"--quiet"}, "no input file"},
        UsageCase{"UnknownOption", {"in.bmp", "--bogus"}, "unknown option '--bogus'\n"},
        UsageCase{"UnknownLetterInAGroup", {"in.bmp", "-qx"}, "unknown option '-x'"},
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
        // Each file named once.
        UsageCase{"OutputIsTheInput",
                  {"in.bmp", "--diffuse", "./in.bmp"},
                  "highlights: output './in.bmp' would overwrite its own input 'in.bmp'\n"},
        UsageCase{"OutputIsTheInputSpelledAlike",
                  {"in.bmp", "--specular", "in.bmp"},
                  "highlights: output 'in.bmp' would overwrite its own input\n"},
        // Another tool's habit: the output after the input.
        UsageCase{"OutputGivenAsASecondInput",
                  {"in.bmp", "out.png"},
                  "'out.png' does not exist; outputs are not given as inputs: name them with "
                  "--diffuse PATH and --specular PATH, or put them into a folder with -o DIR"},
        UsageCase{"OptionLetterThatNamesAFile",
                  {"in.bmp", "-photo.bmp"},
                  "--percentile must be a number from 0 to 1, not 'hoto.bmp'; to separate the "
                  "file '-photo.bmp', put -- before it: highlights -- -photo.bmp\n"},
        UsageCase{"UnknownLetterThatNamesAFile",
                  {"-x.bmp"},
                  "unknown option '-x'; to separate the file '-x.bmp', put -- before it"},
        UsageCase{"UnknownLongOptionThatNamesAFile",
                  {"in.bmp", "--old.bmp"},
                  "unknown option '--old.bmp'; to separate the file '--old.bmp', put -- before"},
        UsageCase{"DiffuseOfUnknownFormat",
                  {"in.bmp", "--diffuse", "d.gif"},
                  "must end in .bmp, .png, .tif, .tiff, .jpg, .jpeg or .webp"},
        UsageCase{"SpecularWithoutExtension", {"in.bmp", "--specular=s"}, "must end in .bmp"},
        UsageCase{"FolderNamedLikeBmp", {"in.bmp", "--diffuse", "d.bmp/x"}, "must end in .bmp"},
        UsageCase{"OutputsCollide",
                  {"in.bmp", "--diffuse", "same.bmp", "--specular", "same.bmp"},
                  "written twice"},
        // Standard input has no name for outputs; standard output takes
        // one, of the type --format says.
        UsageCase{"StandardInputWithoutNames",
                  {"-"},
                  "standard input ('-') has no name for the outputs to come from"},
        UsageCase{"StandardInputWithOneName",
                  {"-", "--diffuse", "d.png"},
                  "name both with --diffuse PATH and --specular PATH"},
        UsageCase{"StandardOutputWithoutFormat",
                  {"in.bmp", "--diffuse", "-"},
                  "an output to standard output ('-') needs --format FMT for its type"},
        UsageCase{"BothOutputsToStandardOutput",
                  {"in.bmp", "--diffuse", "-", "--specular", "-", "-f", "png"},
                  "only one output can go to standard output ('-')"},
        UsageCase{"PngLevelAboveNine",
                  {"in.bmp", "--png-level", "10"},
                  "--png-level must be a whole number from 0 to 9, not '10'"},
        UsageCase{"PngLevelNegative", {"in.bmp", "--png-level=-1"}, "--png-level must be"},
        UsageCase{"DiffuseOnlyWithASpecularName",
                  {"in.bmp", "--diffuse-only", "--specular", "s.bmp"},
                  "--diffuse-only writes no specular layer for --specular to name"},
        UsageCase{"ThreadsZero",
                  {"in.bmp", "-j", "0"},
                  "--threads must be a whole number from 1 to 4096, not '0'"},
        UsageCase{"ThreadsAbbreviationAmbiguous", {"in.bmp", "--thr=2"}, "is ambiguous"},
        UsageCase{"MaxPixelsNegative",
                  {"in.bmp", "--max-pixels", "-1"},
                  "--max-pixels must be a whole number (0 for no limit), not '-1'"},
        UsageCase{"MaxPixelsNotAWholeNumber", {"in.bmp", "--max-pixels=1e8"}, "--max-pixels"},
        UsageCase{"MaxPixelsOverflows",
                  {"in.bmp", "--max-pixels", "99999999999999999999"},
                  "--max-pixels"},
        UsageCase{"SameNamesIntoOneDirectory",
                  {"a/x.bmp", "b/x.bmp", "--output-dir", "out"},
                  "written twice"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(HighlightsCli, HelpAndVersion) {
  TempDir dir;
  const ProgramResult help = Highlights(dir.path().string(), {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: highlights INPUT..."), std::string::npos);
  EXPECT_NE(help.out.find("  -p, --percentile P     percentile"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("      --diffuse PATH     file"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("  -j, --threads N        threads to use"), std::string::npos)
      << help.out;
  // The help says which of the two times is which.
  EXPECT_NE(help.out.find("\"in all\" is the wall-clock time of the whole file"),
            std::string::npos);
  EXPECT_NE(help.out.find("\"separation\" the elapsed time"), std::string::npos);
  EXPECT_NE(help.out.find("Examples:"), std::string::npos);
  // Where --format's default is explained: above the options.
  EXPECT_NE(help.out.find("see \"Each output's format\" above"), std::string::npos) << help.out;
  EXPECT_LT(help.out.find("Each output's format"), help.out.find("Options:"));
  const ProgramResult version = Highlights(dir.path().string(), {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("highlights ", 0), 0u);
  EXPECT_TRUE(ListDirectory(dir.path()).empty());
}

struct OptionForm {
  const char* name;
  std::vector<std::string> arguments;
  bool quiet;
};

void PrintTo(const OptionForm& c, std::ostream* out) { *out << c.name; }

class OptionForms : public ::testing::TestWithParam<OptionForm> {};

// Every spelling users know reaches the ratio method's separation as
// percentile 0.7: the outputs equal those of a direct run with that
// percentile.
TEST_P(OptionForms, GiveTheSameSeparation) {
  TempDir dir;
  WriteScene(dir.File("-bowl.bmp"), 48, 36);
  const SeparationOutcome direct = SeparateDirectly(dir, "-bowl.bmp", 0.7, 0.3, Method::kRatio);
  ASSERT_EQ(direct.error, Error::kNone);
  std::vector<std::string> arguments = GetParam().arguments;
  const auto end = std::find(arguments.begin(), arguments.end(), "--");
  arguments.insert(end, {"--method", "ratio"});
  const ProgramResult result = Highlights(dir.path().string(), arguments);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.empty(), GetParam().quiet) << result.out;
  ExpectTheDirectOutputs(dir, "-bowl");
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, OptionForms,
    ::testing::Values(OptionForm{"Attached", {"-p0.7", "--", "-bowl.bmp"}, false},
                      OptionForm{"Separate", {"-p", "0.7", "./-bowl.bmp"}, false},
                      OptionForm{"Grouped", {"-qp", "0.7", "./-bowl.bmp"}, true},
                      OptionForm{"GroupedAttached", {"-qp0.7", "./-bowl.bmp"}, true},
                      OptionForm{"LongWithEquals", {"./-bowl.bmp", "--percentile=0.7"}, false},
                      OptionForm{"LongSeparate", {"--percentile", "0.7", "./-bowl.bmp"}, false},
                      OptionForm{"LongAbbreviated", {"--perc=0.7", "--qui", "./-bowl.bmp"}, true},
                      OptionForm{"AfterTheInput", {"./-bowl.bmp", "-p", "0.7"}, false},
                      OptionForm{"LastWins", {"-p", "0.1", "./-bowl.bmp", "-p", "0.7"}, false}),
    [](const ::testing::TestParamInfo<OptionForm>& info) { return std::string(info.param.name); });

TEST(HighlightsCli, WritesDefaultNamesBesideTheInput) {
  TempDir dir;
  fs::create_directories(dir.path() / "photos");
  WriteScene(dir.File("photos/bowl.bmp"), 40, 30);
  const ProgramResult result = Highlights(dir.path().string(), {"photos/bowl.bmp"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind("photos/bowl.bmp: highlights ", 0), 0u) << result.out;
  EXPECT_EQ(ListDirectory(dir.path() / "photos"),
            (std::vector<std::string>{"bowl.bmp", "bowl_diffuse.bmp", "bowl_specular.bmp"}));
}

TEST(HighlightsCli, OutputDirectoryIsCreatedAndQuietPrintsNothing) {
  TempDir dir;
  WriteScene(dir.File("bowl.bmp"), 20, 15);
  const ProgramResult result =
      Highlights(dir.path().string(), {"bowl.bmp", "--output-dir=out/nested", "-q"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ListDirectory(dir.path() / "out/nested"),
            (std::vector<std::string>{"bowl_diffuse.bmp", "bowl_specular.bmp"}));
}

// Line `index` of `text`, without its line end; empty past the last.
std::string Line(const std::string& text, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index && start != std::string::npos; ++i) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos || start >= text.size()) return "";
  return text.substr(start, text.find('\n', start) - start);
}

// A number with three decimals, as the times are printed, at the start of
// `text`; returns what follows it, or null.
const char* SkipSeconds(const char* text) {
  const char* c = text;
  while (std::isdigit(static_cast<unsigned char>(*c))) ++c;
  if (c == text || *c != '.') return nullptr;
  for (int i = 1; i <= 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(c[i]))) return nullptr;
  }
  return c + 4;
}

// "<progress and file>: clusters N, T s in all, separation S s"
bool IsFileLine(const std::string& line, const std::string& file) {
  // "clusters" for the ratio method, "highlights" for the gentle one.
  std::string head = file + ": clusters ";
  if (line.rfind(head, 0) != 0) head = file + ": highlights ";
  if (line.rfind(head, 0) != 0) return false;
  const char* c = line.c_str() + head.size();
  while (std::isdigit(static_cast<unsigned char>(*c))) ++c;
  if (std::strncmp(c, ", ", 2) != 0 || (c = SkipSeconds(c + 2)) == nullptr) return false;
  if (std::strncmp(c, " s in all, separation ", 22) != 0) return false;
  c = SkipSeconds(c + 22);
  return c != nullptr && std::strcmp(c, " s") == 0;
}

// "<counts>, T s in all"
bool IsSummaryLine(const std::string& line, const std::string& counts) {
  if (line.rfind(counts + ", ", 0) != 0) return false;
  const char* c = SkipSeconds(line.c_str() + counts.size() + 2);
  return c != nullptr && std::strcmp(c, " s in all") == 0;
}

// A file that fails is reported with the decoder's reason and skipped; the
// files around it are still separated, and the exit code says that not all
// succeeded. Each success has its line with both times (in the order the
// files finish, each with its place in the input), and the batch ends with
// one summary line naming the files that failed. On a pipe nothing but
// these lines is written: no status line.
TEST(HighlightsCli, BatchGoesOnPastABadFile) {
  TempDir dir;
  WriteScene(dir.File("one.bmp"), 16, 12);
  WriteFileBytes(dir.File("bad.bmp"), {'B', 'M', 0, 0});
  WriteScene(dir.File("three.bmp"), 16, 12);
  const ProgramResult result = Highlights(
      dir.path().string(), {"one.bmp", "bad.bmp", "missing.bmp", "three.bmp", "-o", "out"});
  EXPECT_EQ(result.exitCode, 1);
  const bool oneFirst = Line(result.out, 0).find("one.bmp") != std::string::npos;
  EXPECT_TRUE(IsFileLine(Line(result.out, oneFirst ? 0 : 1), "[1/4] one.bmp")) << result.out;
  EXPECT_TRUE(IsFileLine(Line(result.out, oneFirst ? 1 : 0), "[4/4] three.bmp")) << result.out;
  EXPECT_TRUE(IsSummaryLine(Line(result.out, 2), "2 separated, 2 failed (bad.bmp, missing.bmp)"))
      << result.out;
  EXPECT_EQ(Line(result.out, 3), "");
  EXPECT_EQ(result.out.find('\033'), std::string::npos);
  EXPECT_EQ(result.out.find('\r'), std::string::npos);
  EXPECT_NE(result.err.find("[2/4] bad.bmp: cannot read: Not a BMP"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("[3/4] missing.bmp: cannot read: No such file or directory"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(ListDirectory(dir.path() / "out"),
            (std::vector<std::string>{"one_diffuse.bmp", "one_specular.bmp", "three_diffuse.bmp",
                                      "three_specular.bmp"}));
}

// A file whose outputs could not be written is a failure, and only that:
// no success line, the system's reason, and the other output, complete as
// it was, not put in place either.
TEST(HighlightsCli, UnwritableOutputFailsTheFileWithTheSystemsReason) {
  TempDir dir;
  WriteScene(dir.File("bowl.bmp"), 16, 12);
  fs::create_directory(dir.path() / "bowl_specular.bmp");
  const ProgramResult result = Highlights(dir.path().string(), {"bowl.bmp"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("bowl.bmp: cannot write 'bowl_specular.bmp': Is a directory"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.out.find("clusters"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("0 separated, 1 failed"), std::string::npos) << result.out;
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"bowl.bmp", "bowl_specular.bmp"}));
}

// The same file given again, in the same or another spelling, is separated
// once, with a note; a missing second input not named like a picture is an
// ordinary failed file, not the usage error for outputs given as inputs.
TEST(HighlightsCli, AFileGivenTwiceIsSeparatedOnce) {
  TempDir dir;
  fs::create_directories(dir.path() / "sub");
  WriteScene(dir.File("in.bmp"), 16, 12);
  const ProgramResult result =
      Highlights(dir.path().string(), {"in.bmp", "./in.bmp", "sub/../in.bmp", "in.bmp"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err,
            "highlights: note: separating once what is given again: './in.bmp' (as 'in.bmp'), "
            "'sub/../in.bmp' (as 'in.bmp'), 'in.bmp'\n");
  EXPECT_EQ(result.out.rfind("in.bmp: highlights ", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("\n1 separated, 0 failed"), std::string::npos) << result.out;
  EXPECT_EQ(ListDirectory(dir.path()),
            (std::vector<std::string>{"in.bmp", "in_diffuse.bmp", "in_specular.bmp", "sub"}));
  EXPECT_EQ(Highlights(dir.path().string(), {"in.bmp", "in.bmp", "-q"}).err, "");

  const ProgramResult missing = Highlights(dir.path().string(), {"in.bmp", "gone"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("gone: cannot read: No such file or directory"), std::string::npos)
      << missing.err;
}

// A second run over `*.bmp` meets the first run's outputs among its inputs:
// they are left out with one note line, and the outputs are written anew.
TEST(HighlightsCli, ARerunLeavesOutItsOwnOutputsAndReplacesThem) {
  TempDir dir;
  WriteScene(dir.File("x.bmp"), 24, 18);
  WriteScene(dir.File("y.bmp"), 20, 16);
  ASSERT_EQ(Highlights(dir.path().string(), {"x.bmp", "y.bmp"}).exitCode, 0);
  const auto firstDiffuse = ReadFileBytes(dir.File("x_diffuse.bmp"));
  WriteFileBytes(dir.File("y_specular.bmp"), {1, 2, 3});  // an old output, to be replaced

  const ProgramResult result = Highlights(dir.path().string(), ListDirectory(dir.path()));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err,
            "highlights: note: leaving out 4 inputs that this run writes anew: 'x_diffuse.bmp' "
            "(of 'x.bmp'), 'x_specular.bmp' (of 'x.bmp'), 'y_diffuse.bmp' (of 'y.bmp'), "
            "'y_specular.bmp' (of 'y.bmp')\n");
  EXPECT_NE(result.out.find("[1/2] x.bmp: highlights "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("[2/2] y.bmp: highlights "), std::string::npos) << result.out;
  EXPECT_EQ(ReadFileBytes(dir.File("x_diffuse.bmp")), firstDiffuse);
  EXPECT_EQ(ReadFileBytes(dir.File("y_specular.bmp")).size(), 1078u + 20u * 16u);
  EXPECT_EQ(ListDirectory(dir.path()),
            (std::vector<std::string>{"x.bmp", "x_diffuse.bmp", "x_specular.bmp", "y.bmp",
                                      "y_diffuse.bmp", "y_specular.bmp"}));
  // Quiet: the note is no error.
  const ProgramResult quiet = Highlights(dir.path().string(), {"-q", "x.bmp", "x_diffuse.bmp"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
}

mode_t ModeOf(const std::string& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// A replaced output keeps the permission bits it had; a new one gets those
// the umask leaves.
TEST(HighlightsCli, ReplacedOutputsKeepTheirPermissionBits) {
  TempDir dir;
  WriteScene(dir.File("bowl.bmp"), 16, 12);
  WriteFileBytes(dir.File("bowl_diffuse.bmp"), {1});
  WriteFileBytes(dir.File("bowl_specular.bmp"), {1});
  fs::permissions(dir.path() / "bowl_diffuse.bmp", fs::perms(0640));
  fs::permissions(dir.path() / "bowl_specular.bmp", fs::perms(0604));
  ProgramResult result = RunProgram(dir.path().string(), HIGHLIGHTS_PATH, {"bowl.bmp"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_GT(ReadFileBytes(dir.File("bowl_diffuse.bmp")).size(), 1u);
  EXPECT_EQ(ModeOf(dir.File("bowl_diffuse.bmp")), 0640u);
  EXPECT_EQ(ModeOf(dir.File("bowl_specular.bmp")), 0604u);

  result = RunProgram(dir.path().string(), HIGHLIGHTS_PATH, {"bowl.bmp", "-o", "new"}, "",
                      "umask 027; ");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ModeOf(dir.File("new/bowl_diffuse.bmp")), 0640u);
  EXPECT_EQ(ModeOf(dir.File("new/bowl_specular.bmp")), 0640u);
}

// A picture without colour is separated as before, with one warning per file.
TEST(HighlightsCli, GreyPictureIsSeparatedWithAWarning) {
  TempDir dir;
  DibImage grey(12, 10, 24, kFileTypeBmp);  // rows of 36 bytes: no padding
  for (uint32_t i = 0; i < grey.header.biSizeImage; ++i) grey.pixels[i] = (i / 3 * 37) % 256;
  ASSERT_TRUE(grey.Save(dir.File("grey.bmp").c_str(), kFileTypeBmp));
  DibImage greyPalette(12, 10, 8, kFileTypeBmp);
  greyPalette.FillGrayPalette();
  for (uint32_t i = 0; i < greyPalette.header.biSizeImage; ++i) greyPalette.pixels[i] = i * 7;
  ASSERT_TRUE(greyPalette.Save(dir.File("indexed.bmp").c_str(), kFileTypeBmp));
  WriteScene(dir.File("colour.bmp"), 12, 10);

  // One file at a time: the reports in input order.
  const ProgramResult result =
      Highlights(dir.path().string(), {"grey.bmp", "colour.bmp", "indexed.bmp", "-j", "1", "--method", "ratio"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string warning =
      ": warning: the image has no colour (every pixel is grey), so it cannot be separated by "
      "colour: its bright areas are taken as highlights (--method gentle leaves such a picture "
      "as it is)\n";
  EXPECT_EQ(result.err, "highlights: [1/3] grey.bmp" + warning +
                            "highlights: [3/3] indexed.bmp: note: palette picture taken as RGB\n" +
                            "highlights: [3/3] indexed.bmp" + warning);
  EXPECT_NE(result.out.find("3 separated, 0 failed"), std::string::npos) << result.out;
}

// Same input and parameters, same machinery: the two tools write the same
// bytes. The fixed-path tool runs the ratio method whatever the default.
TEST(HighlightsCli, OutputsMatchTheFixedPathToolsRatioMethod) {
  TempDir dir;
  fs::create_directories(dir.path() / "images");
  fs::create_directories(dir.path() / "work");
  WriteScene(dir.File("images/fruit.bmp"), 96, 72);
  ASSERT_EQ(RunProgram(dir.File("work"), SEPARATE_HIGHLIGHTS_PATH).exitCode, 0);
  const ProgramResult result =
      Highlights(dir.path().string(),
                 {"images/fruit.bmp", "-m", "ratio", "--diffuse", "d.bmp", "--specular", "s.bmp"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadFileBytes(dir.File("d.bmp")), ReadFileBytes(dir.File("work/Idf.bmp")));
  EXPECT_EQ(ReadFileBytes(dir.File("s.bmp")), ReadFileBytes(dir.File("work/Isp.bmp")));
}

// Parameters other than the defaults reach the separation unchanged.
TEST(HighlightsCli, ParametersArePassedThrough) {
  TempDir dir;
  WriteScene(dir.File("bowl.bmp"), 64, 48);
  const SeparationOutcome direct = SeparateDirectly(dir, "bowl.bmp", 0.9, 0.05, Method::kRatio);
  ASSERT_EQ(direct.error, Error::kNone);
  const ProgramResult result =
      Highlights(dir.path().string(), {"bowl.bmp", "--method", "ratio", "--percentile", "0.9", "--threshold", "0.05"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("clusters " + std::to_string(direct.clusterCount) + ","),
            std::string::npos)
      << result.out;
  ExpectTheDirectOutputs(dir, "bowl");
}

// The lines of `text`, sorted.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t i = 0; !Line(text, i).empty(); ++i) lines.push_back(Line(text, i));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// `text` with every time ("0.734 s") written as "T s": what stays the same
// from run to run.
std::string WithoutTimes(const std::string& text) {
  std::string kept;
  for (size_t i = 0; i < text.size();) {
    size_t end = i;
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
      ++end;
    }
    if (end > i && text.compare(end, 2, " s") == 0 && text.find('.', i) < end) {
      kept += "T";
      i = end;
    } else {
      kept += text[i++];
    }
  }
  return kept;
}

// Several files at once give what one file at a time gives: the same bytes
// in every output, and the same report lines (each line in the order its
// file finished, so only the set of them is the same), with a failed file,
// a missing one and a warning among them. The first file is the largest,
// so the others are done before it.
TEST(HighlightsCli, ABatchAtOnceMatchesOneFileAtATime) {
  TempDir dir;
  WriteScene(dir.File("large.bmp"), 640, 480);
  WriteScene(dir.File("a.bmp"), 64, 48);
  WriteFileBytes(dir.File("bad.bmp"), {'B', 'M', 0, 0});
  WriteScene(dir.File("b.bmp"), 96, 72);
  DibImage grey(12, 10, 24, kFileTypeBmp);
  for (uint32_t i = 0; i < grey.header.biSizeImage; ++i) grey.pixels[i] = (i / 3 * 37) % 256;
  ASSERT_TRUE(grey.Save(dir.File("grey.bmp").c_str(), kFileTypeBmp));
  WriteScene(dir.File("c.bmp"), 32, 24);
  const std::vector<std::string> inputs = {"large.bmp",   "a.bmp",    "bad.bmp", "b.bmp",
                                           "missing.bmp", "grey.bmp", "c.bmp"};
  auto run = [&](const char* threads, const char* folder) {
    std::vector<std::string> arguments = inputs;
    arguments.insert(arguments.end(), {"--threads", threads, "-o", folder});
    return Highlights(dir.path().string(), arguments);
  };
  const ProgramResult oneAtATime = run("1", "one");
  const ProgramResult atOnce = run("4", "four");

  EXPECT_EQ(oneAtATime.exitCode, 1);
  EXPECT_EQ(atOnce.exitCode, 1);
  EXPECT_TRUE(IsFileLine(Line(oneAtATime.out, 0), "[1/7] large.bmp")) << oneAtATime.out;
  EXPECT_TRUE(
      IsSummaryLine(Line(oneAtATime.out, 5), "5 separated, 2 failed (bad.bmp, missing.bmp)"))
      << oneAtATime.out;
  EXPECT_EQ(SortedLines(WithoutTimes(atOnce.out)), SortedLines(WithoutTimes(oneAtATime.out)));
  EXPECT_EQ(SortedLines(atOnce.err), SortedLines(oneAtATime.err));
  EXPECT_NE(oneAtATime.err.find("[3/7] bad.bmp: cannot read"), std::string::npos);
  EXPECT_LT(oneAtATime.err.find("[3/7] bad.bmp"), oneAtATime.err.find("[5/7] missing.bmp"));
  EXPECT_LT(oneAtATime.err.find("[5/7] missing.bmp"), oneAtATime.err.find("[6/7] grey.bmp"));
  const std::vector<std::string> outputs = ListDirectory(dir.path() / "one");
  EXPECT_EQ(outputs.size(), 10u);
  EXPECT_EQ(ListDirectory(dir.path() / "four"), outputs);
  for (const std::string& output : outputs) {
    EXPECT_EQ(ReadFileBytes(dir.File("four/" + output)), ReadFileBytes(dir.File("one/" + output)))
        << output;
  }
}

}  // namespace
