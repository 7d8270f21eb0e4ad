// End-to-end runs of the fixed-path console tool in scratch directories laid
// out as it expects: the input at ../images/fruit.bmp, outputs in the
// working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "image/dib_image.h"
#include "tests/support/test_support.h"
#include "tools/fruit_scene.h"

using namespace highlights;

namespace {

using namespace test_support;

class ToolRun : public ::testing::Test {
 protected:
  ToolRun() {
    std::filesystem::create_directories(root_.path() / "images");
    std::filesystem::create_directories(root_.path() / "work");
  }

  std::string InputPath() const { return root_.File("images/fruit.bmp"); }
  std::string WorkDir() const { return root_.File("work"); }
  std::string WorkFile(const char* name) const { return root_.File(std::string("work/") + name); }

  void WriteScene(int width, int height) {
    const FruitScene scene = RenderFruitScene(width, height);
    ASSERT_TRUE(
        ColourLayerToDib(width, height, scene.input)->Save(InputPath().c_str(), kFileTypeBmp));
  }

  ProgramResult Run() { return RunProgram(WorkDir(), SEPARATE_HIGHLIGHTS_PATH, {}, "\n"); }

  TempDir root_;
};

const std::regex kReport(
    R"(Clusters: -?[0-9]+\tTime \(s\): [0-9]+\.[0-9]{3}\nPress any to exit\.)");

TEST_F(ToolRun, MissingInputPrintsOnlyItsMessageAndWritesNothing) {
  const ProgramResult result = Run();
  EXPECT_EQ(result.out, "Cannot open image '../images/fruit.bmp'! \n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(ListDirectory(WorkDir()).empty());
}

TEST_F(ToolRun, WritesBothOutputsWithTheInputsSize) {
  WriteScene(64, 48);
  const ProgramResult result = Run();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");  // a colour picture: no note
  EXPECT_TRUE(std::regex_match(result.out, kReport)) << result.out;
  EXPECT_EQ(ListDirectory(WorkDir()), (std::vector<std::string>{"Idf.bmp", "Isp.bmp"}));

  DibImage diffuse(WorkFile("Idf.bmp").c_str(), kFileTypeBmp);
  ASSERT_NE(diffuse.pixels, nullptr);
  EXPECT_EQ(diffuse.header.biBitCount, 24);
  EXPECT_EQ(diffuse.header.biWidth, 64);
  EXPECT_EQ(diffuse.header.biHeight, 48);

  DibImage specular(WorkFile("Isp.bmp").c_str(), kFileTypeBmp);
  ASSERT_NE(specular.pixels, nullptr);
  EXPECT_EQ(specular.header.biBitCount, 8);
  EXPECT_EQ(specular.header.biWidth, 64);
  EXPECT_EQ(specular.header.biHeight, 48);
  for (int i = 0; i < 256; ++i) {
    const RGBQUAD entry = specular.Palette()[i];
    ASSERT_EQ(entry.rgbBlue, i);
    ASSERT_EQ(entry.rgbGreen, i);
    ASSERT_EQ(entry.rgbRed, i);
  }
}

TEST_F(ToolRun, OverwritesExistingOutputs) {
  WriteScene(32, 24);
  WriteFileBytes(WorkFile("Idf.bmp"), std::vector<uint8_t>(100000, 1));
  WriteFileBytes(WorkFile("Isp.bmp"), std::vector<uint8_t>(3, 1));
  const ProgramResult result = Run();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadFileBytes(WorkFile("Idf.bmp")).size(), 54u + 32u * 24u * 3u);
  EXPECT_EQ(ReadFileBytes(WorkFile("Isp.bmp")).size(), 1078u + 32u * 24u);
  EXPECT_EQ(ListDirectory(WorkDir()), (std::vector<std::string>{"Idf.bmp", "Isp.bmp"}));
}

// A palette image is separated as the colours its palette gives it. Every
// pixel here has the same minimum, so nothing is a highlight: the diffuse
// output is the widened input itself and the specular layer is black.
TEST_F(ToolRun, PaletteInputIsSeparatedThroughItsPalette) {
  DibImage indexed(5, 3, 8, kFileTypeBmp);
  indexed.Palette()[0] = RGBQUAD{10, 200, 90, 0};
  indexed.Palette()[1] = RGBQUAD{250, 10, 30, 0};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) indexed.pixels[y * indexed.rowStride + x] = (x + y) % 2;
  }
  ASSERT_TRUE(indexed.Save(InputPath().c_str(), kFileTypeBmp));

  const ProgramResult result = Run();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.rfind("Clusters: 0\t", 0), 0u) << result.out;
  DibImage diffuse(WorkFile("Idf.bmp").c_str(), kFileTypeBmp);
  ASSERT_NE(diffuse.pixels, nullptr);
  ASSERT_EQ(diffuse.header.biBitCount, 24);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const uint8_t* bgr = diffuse.pixels + y * diffuse.rowStride + 3 * x;
      const RGBQUAD expected = indexed.Palette()[(x + y) % 2];
      EXPECT_EQ(bgr[0], expected.rgbBlue);
      EXPECT_EQ(bgr[1], expected.rgbGreen);
      EXPECT_EQ(bgr[2], expected.rgbRed);
    }
  }
  DibImage specular(WorkFile("Isp.bmp").c_str(), kFileTypeBmp);
  ASSERT_NE(specular.pixels, nullptr);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(specular.pixels[y * specular.rowStride + x], 0);
  }
}

// A picture without colour is separated as before, with a note on stderr;
// the report on stdout keeps its fixed form.
TEST_F(ToolRun, GreyPictureIsSeparatedWithANote) {
  DibImage grey(10, 8, 24, kFileTypeBmp);  // rows of 32 bytes: 2 of them padding
  for (int y = 0; y < 8; ++y) {
    for (int i = 0; i < 30; ++i) grey.pixels[y * grey.rowStride + i] = (i / 3 * 40 + y) % 256;
  }
  ASSERT_TRUE(grey.Save(InputPath().c_str(), kFileTypeBmp));
  const ProgramResult result = Run();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(std::regex_match(result.out, kReport)) << result.out;
  EXPECT_EQ(result.err,
            "../images/fruit.bmp: the image has no colour (every pixel is grey), so it cannot be "
            "separated by colour: its bright areas are taken as highlights\n");
  EXPECT_EQ(ListDirectory(WorkDir()), (std::vector<std::string>{"Idf.bmp", "Isp.bmp"}));
}

// An image wider than the raw record's 16-bit width is refused before any
// buffer is allocated, with a message and without output or key wait.
TEST_F(ToolRun, TooLargeImageIsRefusedWithoutWritingAnything) {
  DibImage wide(70000, 1, 24, kFileTypeBmp);
  ASSERT_TRUE(wide.Save(InputPath().c_str(), kFileTypeBmp));
  const ProgramResult result = Run();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("too large"), std::string::npos) << result.err;
  EXPECT_TRUE(ListDirectory(WorkDir()).empty());
}

// An output that cannot be saved is named on stderr with the system's
// reason; the report is still printed, but the run is no success, and the
// other output, complete as it is, replaces nothing either.
TEST_F(ToolRun, UnsavableOutputIsReportedAndNeitherIsWritten) {
  WriteScene(16, 12);
  std::filesystem::create_directory(WorkFile("Isp.bmp"));
  const std::vector<uint8_t> oldDiffuse(300, 7);
  WriteFileBytes(WorkFile("Idf.bmp"), oldDiffuse);
  const ProgramResult result = Run();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(std::regex_match(result.out, kReport)) << result.out;
  EXPECT_NE(result.err.find("Cannot save 'Isp.bmp': Is a directory"), std::string::npos)
      << result.err;
  EXPECT_EQ(ReadFileBytes(WorkFile("Idf.bmp")), oldDiffuse);
  EXPECT_EQ(ListDirectory(WorkDir()), (std::vector<std::string>{"Idf.bmp", "Isp.bmp"}));
  EXPECT_TRUE(std::filesystem::is_directory(WorkFile("Isp.bmp")));
}

}  // namespace
