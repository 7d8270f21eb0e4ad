// Standard input and output through the real executable: "-" and
// /dev/stdin read a pipe whatever the picture's format, and "--diffuse -"
// writes standard output in the --format given. (What cannot work is among
// the command line's usage errors.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/formats_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;
using formats_fixture::Bytes;

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// `command` run by the shell in `dir`, with "TOOL" in it standing for the
// executable: what pipes need.
ProgramResult Shell(const TempDir& dir, const std::string& command) {
  std::string expanded;
  const std::string word = "TOOL";
  for (size_t i = 0; i < command.size();) {
    if (command.compare(i, word.size(), word) == 0) {
      expanded += Quoted(HIGHLIGHTS_PATH);
      i += word.size();
    } else {
      expanded += command[i++];
    }
  }
  return RunProgram(dir.path().string(), "/bin/sh", {"-c", expanded});
}

ProgramResult Highlights(const TempDir& dir, const std::vector<std::string>& arguments) {
  return RunProgram(dir.path().string(), HIGHLIGHTS_PATH, arguments);
}

const formats_fixture::Picture& Picture() {
  static const formats_fixture::Picture picture = formats_fixture::Noise(40, 30, 3, 8, 7);
  return picture;
}

struct StreamedFormat {
  const char* name;
  Bytes (*bytes)();
};

void PrintTo(const StreamedFormat& c, std::ostream* out) { *out << c.name; }

class StreamedInputs : public ::testing::TestWithParam<StreamedFormat> {};

// A pipe cannot be seeked: its picture is read into memory first, known by
// its content, and gives the bytes the same picture gives from a file.
TEST_P(StreamedInputs, GiveTheOutputsOfTheFile) {
  TempDir dir;
  WriteFileBytes(dir.File("in.pic"), GetParam().bytes());
  ASSERT_EQ(Highlights(dir, {"in.pic", "--diffuse", "file_d.png", "--specular", "file_s.png"})
                .exitCode,
            0);
  for (const char* input : {"-", "/dev/stdin"}) {
    SCOPED_TRACE(input);
    const ProgramResult result = Shell(
        dir, std::string("cat in.pic | TOOL ") + input + " --diffuse d.png --specular s.png");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string name = std::string(input) == "-" ? "standard input" : input;
    EXPECT_EQ(result.out.rfind(name + ": highlights ", 0), 0u) << result.out;
    EXPECT_EQ(ReadFileBytes(dir.File("d.png")), ReadFileBytes(dir.File("file_d.png")));
    EXPECT_EQ(ReadFileBytes(dir.File("s.png")), ReadFileBytes(dir.File("file_s.png")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, StreamedInputs,
    ::testing::Values(
        StreamedFormat{"Png", [] { return formats_fixture::PngBytes(Picture()); }},
        StreamedFormat{"Jpeg", [] { return formats_fixture::JpegBytes(Picture()); }},
        StreamedFormat{"Tiff", [] { return formats_fixture::TiffBytes(Picture()); }},
        StreamedFormat{"Webp", [] { return formats_fixture::WebpBytes(Picture()); }}),
    [](const ::testing::TestParamInfo<StreamedFormat>& info) {
      return std::string(info.param.name);
    });

// /dev/stdin on a pipe gets default names from its own (stdin_diffuse.png
// in -o's folder); what is not a picture is said to be so.
TEST(StreamedInput, DefaultNamesAndWhatIsNoPicture) {
  TempDir dir;
  WriteFileBytes(dir.File("in.png"), formats_fixture::PngBytes(Picture()));
  const ProgramResult named = Shell(dir, "cat in.png | TOOL /dev/stdin -o out -q");
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(ListDirectory(dir.path() / "out"),
            (std::vector<std::string>{"stdin_diffuse.png", "stdin_specular.png"}));
  const ProgramResult text =
      Shell(dir, "echo hello | TOOL - --diffuse d.png --specular s.png");
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_NE(text.err.find("highlights: standard input: cannot read: not an image format"),
            std::string::npos)
      << text.err;
}

// More bytes than a picture within --max-pixels can take are refused as
// they come, before they fill the memory.
TEST(StreamedInput, MoreBytesThanThePixelLimitAllowsAreRefused) {
  TempDir dir;
  const ProgramResult result = Shell(
      dir, "head -c 20000000 /dev/zero | TOOL - --max-pixels 1000 --diffuse d.png "
           "--specular s.png");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("standard input: cannot read: more than 16777216 bytes"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{});
}

// "--diffuse -" sends the diffuse picture to standard output, in the
// format --format names and with the bytes a file of that format gets; the
// reports go to standard error then, and no stand-in stays behind.
TEST(StandardOutput, CarriesThePictureInTheFormatAskedFor) {
  TempDir dir, temporary;
  WriteFileBytes(dir.File("in.png"), formats_fixture::PngBytes(Picture()));
  for (const char* format : {"png", "bmp", "tif", "webp"}) {
    SCOPED_TRACE(format);
    const std::string extension = std::string(".") + format;
    ASSERT_EQ(Highlights(dir, {"in.png", "--diffuse", "file" + extension, "--specular", "s.png"})
                  .exitCode,
              0);
    const ProgramResult result =
        Shell(dir, "TMPDIR=" + Quoted(temporary.path().string()) +
                       " TOOL in.png --diffuse - --specular s.png -f " + format +
                       " > piped" + extension);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("in.png: highlights "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("1 separated, 0 failed"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFileBytes(dir.File("piped" + extension)),
              ReadFileBytes(dir.File("file" + extension)));
    EXPECT_EQ(ListDirectory(temporary.path()), std::vector<std::string>{});
  }
  // Both ends at once: a pipe in, a pipe out.
  const ProgramResult through =
      Shell(dir, "cat in.png | TOOL - --specular - --diffuse d.png -f png | cat > s2.png");
  ASSERT_EQ(through.exitCode, 0) << through.err;
  EXPECT_EQ(ReadFileBytes(dir.File("s2.png")), ReadFileBytes(dir.File("s.png")));
}

}  // namespace
