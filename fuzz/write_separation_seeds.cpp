// Writes the separation fuzzer's seed corpus into the directory named on the
// command line: small pictures of the shapes the stages must handle, each
// behind three parameter bytes (threshold, percentile, threads).
#include <vector>

#include "fuzz/seed_corpus.h"
#include "tests/support/bmp_fixture.h"
#include "tools/fruit_scene.h"

using namespace highlights;

namespace {

using namespace bmp_fixture;

// A bottom-up 24-bit file from top-down red, green, blue samples.
Bytes ColourFile(int width, int height, const std::vector<uint8_t>& rgb) {
  std::vector<Bytes> rows;
  for (int y = height - 1; y >= 0; --y) {
    Bytes row;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = rgb.data() + 3 * (static_cast<size_t>(y) * width + x);
      Append(row, {p[2], p[1], p[0]});
    }
    rows.push_back(row);
  }
  return Assemble(
      {.header = InfoHeader({.width = width, .height = height}), .pixels = PaddedRows(rows)});
}

std::vector<uint8_t> Filled(int pixels, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < pixels; ++i) rgb.insert(rgb.end(), {r, g, b});
  return rgb;
}

// Pseudo-random colours, bright enough that many pixels are highlights.
std::vector<uint8_t> Speckled(int pixels, uint32_t seed) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 3 * pixels; ++i) {
    seed = seed * 1664525u + 1013904223u;
    rgb.push_back(static_cast<uint8_t>(seed >> 24));
  }
  return rgb;
}

// Each picture behind its three parameter bytes.
std::vector<Seed> Seeds() {
  const FruitScene scene = RenderFruitScene(32, 24);
  const std::vector<RGBQUAD> colours = DistinctColours(16);
  const struct {
    const char* name;
    uint8_t threshold, percentile;
    Bytes file;
  } pictures[] = {
      {"scene.bin", 153, 128, ColourFile(32, 24, scene.input)},
      {"scene-many-leaders.bin", 0, 128, ColourFile(32, 24, scene.input)},
      {"one-pixel.bin", 153, 128, ColourFile(1, 1, {250, 240, 230})},
      {"one-row.bin", 20, 200, ColourFile(16, 1, Speckled(16, 1))},
      {"one-column.bin", 20, 60, ColourFile(1, 16, Speckled(16, 2))},
      {"all-grey.bin", 153, 128, ColourFile(8, 8, Filled(64, 128, 128, 128))},
      {"all-black.bin", 153, 128, ColourFile(8, 8, Filled(64, 0, 0, 0))},
      {"speckled.bin", 1, 255, ColourFile(24, 24, Speckled(576, 3))},
      {"palette.bin", 60, 128,
       Assemble(
           {.header = InfoHeader({.width = 6, .height = 3, .bitCount = 4}),
            .palette = QuadPalette(colours),
            .pixels = PaddedRows({{0x01, 0x23, 0x45}, {0x67, 0x89, 0xAB}, {0xCD, 0xEF, 0x10}})})},
      {"rle8.bin", 90, 128,
       Assemble(
           {.header = InfoHeader(
                {.width = 8, .height = 4, .bitCount = 8, .compression = BI_RLE8, .clrUsed = 16}),
            .palette = QuadPalette(colours),
            .pixels = RleCodes()
                          .Run(5, 3)
                          .Literal8({9, 10, 11})
                          .EndOfLine()
                          .Delta(1, 1)
                          .Run(7, 15)
                          .EndOfBitmap()
                          .bytes()})},
  };
  std::vector<Seed> seeds;
  for (const auto& picture : pictures) {
    // The first seeds run on one thread, the others on several.
    const uint8_t threads = static_cast<uint8_t>(&picture - pictures);
    Bytes bytes = {picture.threshold, picture.percentile, threads};
    Append(bytes, picture.file);
    seeds.push_back({picture.name, bytes});
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) { return WriteSeedCorpus(argc, argv, Seeds()); }
