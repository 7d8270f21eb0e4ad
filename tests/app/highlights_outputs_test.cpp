// The outputs' own options through the real executable: --png-level sets
// how PNG outputs are deflated (the same pixels at every level), and
// --diffuse-only writes the diffuse picture alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/formats/image_formats.h"
#include "tests/support/formats_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;
namespace fmt = highlights::formats;

ProgramResult Highlights(const TempDir& dir, const std::vector<std::string>& arguments) {
  return RunProgram(dir.path().string(), HIGHLIGHTS_PATH, arguments);
}

// A smooth picture that deflates well, and differently at each level.
void WriteInput(const TempDir& dir) {
  formats_fixture::Picture picture{160, 120, 3, 8, {}};
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      picture.samples.insert(picture.samples.end(),
                             {static_cast<uint16_t>(40 + x % 97), static_cast<uint16_t>(30 + y),
                              static_cast<uint16_t>((x * y) % 200)});
    }
  }
  WriteFileBytes(dir.File("in.png"), formats_fixture::PngBytes(picture));
}

std::vector<uint8_t> Pixels(const std::string& path) {
  const fmt::DecodedImage decoded = fmt::ReadImageFile(path.c_str());
  if (!decoded.status.ok()) return {};
  return std::vector<uint8_t>(decoded.image->pixels,
                              decoded.image->pixels + decoded.image->header.biSizeImage);
}

// Every level gives the same pixels; stored (0) is the largest file and
// level 9 no larger than level 1, so a level that did not reach the writer
// shows. Without the option the bytes are those of before it existed: the
// run-length coding.
TEST(PngLevel, SetsTheCompressionAndKeepsThePixels) {
  TempDir dir;
  WriteInput(dir);
  ASSERT_EQ(Highlights(dir, {"in.png", "-q", "-o", "default"}).exitCode, 0);
  const std::vector<uint8_t> pixels = Pixels(dir.File("default/in_diffuse.png"));
  ASSERT_FALSE(pixels.empty());
  std::vector<size_t> sizes;
  for (const char* level : {"0", "1", "6", "9"}) {
    SCOPED_TRACE(level);
    const std::string folder = std::string("level") + level;
    ASSERT_EQ(Highlights(dir, {"in.png", "-q", "--png-level", level, "-o", folder}).exitCode, 0);
    for (const char* output : {"/in_diffuse.png", "/in_specular.png"}) {
      EXPECT_EQ(Pixels(dir.File(folder + output)), Pixels(dir.File(std::string("default") + output)))
          << output;
    }
    sizes.push_back(ReadFileBytes(dir.File(folder + "/in_diffuse.png")).size());
  }
  EXPECT_GT(sizes[0], sizes[1]);
  EXPECT_GT(sizes[0], ReadFileBytes(dir.File("default/in_diffuse.png")).size());
  EXPECT_LE(sizes[3], sizes[1]);
  EXPECT_NE(ReadFileBytes(dir.File("level6/in_diffuse.png")),
            ReadFileBytes(dir.File("default/in_diffuse.png")));
}

// The diffuse picture alone, the same bytes as beside its specular layer;
// a pipe needs only --diffuse then.
TEST(DiffuseOnly, WritesTheDiffusePictureAlone) {
  TempDir dir;
  WriteInput(dir);
  ASSERT_EQ(Highlights(dir, {"in.png", "-q", "-o", "both"}).exitCode, 0);
  const ProgramResult alone = Highlights(dir, {"in.png", "--diffuse-only", "-o", "alone"});
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_NE(alone.out.find("1 separated, 0 failed"), std::string::npos) << alone.out;
  EXPECT_EQ(ListDirectory(dir.path() / "alone"), std::vector<std::string>{"in_diffuse.png"});
  EXPECT_EQ(ReadFileBytes(dir.File("alone/in_diffuse.png")),
            ReadFileBytes(dir.File("both/in_diffuse.png")));

  const ProgramResult piped = RunProgram(
      dir.path().string(), "/bin/sh",
      {"-c", "cat in.png | \"$0\" - --diffuse-only --diffuse piped.png -q", HIGHLIGHTS_PATH});
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(ReadFileBytes(dir.File("piped.png")), ReadFileBytes(dir.File("both/in_diffuse.png")));
}

}  // namespace
