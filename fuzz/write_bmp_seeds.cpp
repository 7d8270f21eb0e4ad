// Writes the BMP fuzzer's seed corpus into the directory named on the
// command line: one small, valid file of every header form, bit count and
// compression the decoder knows, built by the tests' own fixture builder.
#include <vector>

#include "fuzz/seed_corpus.h"
#include "tests/support/bmp_fixture.h"

using namespace highlights;

namespace {

using namespace bmp_fixture;

// Packs each row as the caller gives it, so `width` has to be passed separately: one byte can hold
// several pixels. The 1-bit seed is 9 pixels wide and needs two bytes a row, 0xA5 for eight pixels
// and the top bit of 0x80 for the ninth. Too few bytes for the width would make the header claim
// more than the rows hold.
Bytes PaletteFile(uint16_t bits, int32_t width, std::vector<Bytes> rows, bool core = false) {
  // A full palette for the depth, 2, 16 or 256 colours, so no index a row can hold falls outside
  // it.
  const std::vector<RGBQUAD> colours = DistinctColours(1u << bits);
  const int32_t height = static_cast<int32_t>(rows.size());
  // Header and palette switch together: PlanBmpLayout counts 3 bytes an entry after a core header
  // and 4 after an info header. The core form's sizes are cast to 16 bits, so they must stay below
  // 65536.
  return Assemble(
      {.header = core
                     ? CoreHeader(static_cast<uint16_t>(width), static_cast<uint16_t>(height), bits)
                     : InfoHeader({.width = width, .height = height, .bitCount = bits}),
       .palette = core ? TriplePalette(colours) : QuadPalette(colours),
       .pixels = PaddedRows(rows)});
}

// The size is fixed at 8 x 3, and `codes` must fit it. In the 8-bit seed the first line takes 3 +
// 3 pixels, the end of line moves to row 1, the delta to column 2 of row 2, and the last run fills
// columns 2 to 5. The height stays positive because PlanRows refuses run-length data stored top
// row first.
Bytes RleFile(uint32_t compression, uint16_t bits, const RleCodes& codes) {
  return Assemble({.header = InfoHeader(
                       {.width = 8, .height = 3, .bitCount = bits, .compression = compression}),
                   .palette = QuadPalette(DistinctColours(1u << bits)),
                   .pixels = codes.bytes()});
}

// `rows` must hold two pixels for each of two rows, already padded. A height of -2 changes only
// the header, so the same bytes are then read top row first.
Bytes WordFile(uint16_t bits, uint32_t headerSize, Bytes masks, Bytes rows, int32_t height = 2) {
  // No masks means BI_RGB, for which PlanPositions supplies its default masks: 5-5-5 at 16 bits,
  // one byte a colour at 32.
  const bool fields = !masks.empty();
  const InfoFields info{.size = headerSize,
                        .width = 2,
                        .height = height,
                        .bitCount = bits,
                        .compression = fields ? BI_BITFIELDS : BI_RGB};
  // The same limit as kHeaderWithMasksSize in the layout code. A 108-byte header carries the masks
  // from its byte 40; after a 40-byte one they are a separate block before the pixels. Writing
  // them in the wrong place would shift what follows.
  const bool masksInHeader = headerSize >= 52;
  return Assemble({.header = masksInHeader ? InfoHeader(info, masks) : InfoHeader(info),
                   .masks = masksInHeader ? Bytes{} : masks,
                   .pixels = rows});
}

std::vector<Seed> Seeds() {
  const Bytes rows24 = PaddedRows({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}});
  // Chosen to tell the mask sets apart: 0x1234 is 32, 136, 160 as 5-5-5 but 16, 68, 160 as 5-6-5,
  // and 0x8000 sets just the bit that 5-5-5 ignores.
  const Bytes words16 = PaddedRows({Words16({0x7FFF, 0x1234}), Words16({0x8000, 0x03E0})});
  // The top bytes vary because the default masks skip them while the v5 seed reads red there:
  // 0xFF040506 gives 4, 5, 6 or 255, 4, 5.
  const Bytes words32 = Words32({0x00010203, 0xFF040506, 0x00070809, 0x800A0B0C});
  // The headerless seed has no stored pixel offset, so its pixels are found by counting: 40 header
  // bytes and 4 entries of 4 bytes put them at byte 56. Its `clrUsed` must therefore match the
  // palette written.
  return {
      {"1bit.bmp", PaletteFile(1, 9, {{0xA5, 0x80}, {0x5A, 0x00}})},
      {"4bit.bmp", PaletteFile(4, 3, {{0x12, 0x30}, {0xFE, 0xD0}})},
      {"8bit.bmp", PaletteFile(8, 5, {{0, 1, 2, 3, 255}, {9, 8, 7, 6, 5}})},
      {"8bit-core.bmp", PaletteFile(8, 2, {{1, 2}, {3, 4}, {5, 6}}, true)},
      {"8bit-headerless.dib",
       Assemble({.withFileHeader = false,
                 .header = InfoHeader({.width = 3, .height = 1, .bitCount = 8, .clrUsed = 4}),
                 .palette = QuadPalette(DistinctColours(4)),
                 .pixels = PaddedRows({{1, 2, 3}})})},
      {"24bit.bmp", Assemble({.header = InfoHeader({.width = 3, .height = 2}), .pixels = rows24})},
      {"24bit-topdown-v5.bmp",
       Assemble({.header = InfoHeader({.size = 124, .width = 3, .height = -2}), .pixels = rows24})},
      {"24bit-os2-short.bmp",
       Assemble({.header = InfoHeader({.size = 16, .width = 3, .height = 2}), .pixels = rows24})},
      {"rle8.bmp", RleFile(BI_RLE8, 8,
                           RleCodes()
                               .Run(3, 5)
                               .Literal8({1, 2, 3})
                               .EndOfLine()
                               .Delta(2, 1)
                               .Run(4, 9)
                               .EndOfBitmap())},
      {"rle4.bmp", RleFile(BI_RLE4, 4,
                           RleCodes()
                               .Run(5, 0x12)
                               .Literal4(5, {0x34, 0x56, 0x70})
                               .EndOfLine()
                               .Delta(3, 1)
                               .Run(3, 0xAB)
                               .EndOfBitmap())},
      {"16bit-555.bmp", WordFile(16, 40, {}, words16)},
      {"16bit-565.bmp", WordFile(16, 40, Masks(0xF800, 0x07E0, 0x001F), words16)},
      {"16bit-444-v4.bmp", WordFile(16, 108, Masks(0x0F00, 0x00F0, 0x000F), words16)},
      {"32bit.bmp", WordFile(32, 40, {}, words32)},
      {"32bit-fields.bmp", WordFile(32, 40, Masks(0x00FF0000, 0x0000FF00, 0x000000FF), words32)},
      {"32bit-fields-v5-topdown.bmp",
       WordFile(32, 124, Masks(0xFF000000, 0x00FF0000, 0x0000FF00), words32, -2)},
  };
}

}  // namespace

// The seeds are built before WriteSeedCorpus checks the arguments; a missing directory is not
// created and gives exit code 1.
int main(int argc, char** argv) { return WriteSeedCorpus(argc, argv, Seeds()); }
