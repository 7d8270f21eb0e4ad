// RLE8 and RLE4 streams: runs, literal runs, deltas, line and bitmap ends,
// positions past the edges of the image, odd RLE4 positions, and streams
// that end too early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/dib_image.h"
#include "tests/support/bmp_fixture.h"

using namespace highlights;

namespace {

using namespace bmp_fixture;

// Hand-built code streams are wrapped in a BMP file, decoded, and compared with the exact rows
// they should leave behind. Each table entry supplies the codes and the expected bytes; RleFile
// adds the header and palette, and RleTable does the decoding and comparing. Pixels that no code
// touches are expected to be 0, padding included. A separate test feeds incomplete streams to both
// decoders and expects the same error from each.
struct RleCase {
  std::string name;
  // Kept apart from bits so that a case can pair a compression with the other depth.
  uint32_t compression;
  uint16_t bits;
  int32_t width, height;
  RleCodes codes;
  Bytes rows;  // the expected pixel rows, bottom row first, padding included
};

// The codes take the place of the pixel rows and are not padded or completed here, so a stream can
// be cut off at any byte. The palette is full for the depth: 16 entries at 4 bits, 256 at 8.
Bytes RleFile(uint32_t compression, uint16_t bits, int32_t width, int32_t height,
              const Bytes& codes) {
  BmpFile file{
      .header = InfoHeader(
          {.width = width, .height = height, .bitCount = bits, .compression = compression}),
      .palette = QuadPalette(DistinctColours(1u << bits)),
      .pixels = codes};
  return Assemble(file);
}

void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

class RleTable : public ::testing::TestWithParam<RleCase> {};

TEST_P(RleTable, WritesExactlyTheseBytes) {
  const RleCase& c = GetParam();
  DibImage image(kFileTypeBmp);
  ASSERT_TRUE(
      DecodeBytes(RleFile(c.compression, c.bits, c.width, c.height, c.codes.bytes()), image))
      << image.lastError;
  EXPECT_EQ(image.header.biBitCount, c.bits);
  // The decoded block holds expanded rows, so its header must no longer announce RLE.
  EXPECT_EQ(image.header.biCompression, BI_RGB);
  EXPECT_EQ(PixelRowsOf(image), c.rows);
  // Checks that the palette survived next to the expanded pixels. It relies on DistinctColours
  // giving entry 1 the same colour whatever count is asked for.
  EXPECT_EQ(image.Palette()[1].rgbRed, DistinctColours(2)[1].rgbRed);
}

std::string CaseName(const ::testing::TestParamInfo<RleCase>& info) { return info.param.name; }

const Bytes kZeroRow(4, 0);

// Joins the rows as they are, so each one must already include its padding.
Bytes Rows(std::vector<Bytes> rows) {
  Bytes all;
  for (const Bytes& row : rows) Append(all, row);
  return all;
}

// Writes go to row * stride + column and are limited by the end of the block, not by the end of
// the row. With a stride of 4, a run of 6 from column 0 therefore puts its last two bytes into row
// 1. A row number past the top leaves the last valid row selected while the column still returns
// to 0: in the clipped run, the end of line would lead to row 2, so 0x33 replaces the first byte
// of row 1. Dropped literal bytes are still consumed, or the following codes would be misread.
INSTANTIATE_TEST_SUITE_P(
    Rle8, RleTable,
    ::testing::Values(
        RleCase{"RunLiteralAndPadding", BI_RLE8, 8, 6, 2,
                RleCodes().Run(3, 5).Literal8({1, 2, 3}).EndOfLine().EndOfBitmap(),
                Rows({{5, 5, 5, 1, 2, 3, 0, 0}, Bytes(8, 0)})},
        RleCase{"DeltaMovesRightAndUp", BI_RLE8, 8, 6, 2,
                RleCodes().Delta(2, 1).Run(1, 9).EndOfBitmap(),
                Rows({Bytes(8, 0), {0, 0, 9, 0, 0, 0, 0, 0}})},
        RleCase{"EndOfBitmapStopsAtOnce", BI_RLE8, 8, 4, 2,
                RleCodes().Run(1, 7).EndOfBitmap().Run(1, 8).EndOfBitmap(),
                Rows({{7, 0, 0, 0}, kZeroRow})},
        RleCase{"RowsAboveTheTopRewriteTheLastRowSelected", BI_RLE8, 8, 4, 2,
                RleCodes().Run(1, 1).EndOfLine().Run(1, 2).EndOfLine().Run(1, 3).EndOfBitmap(),
                Rows({{1, 0, 0, 0}, {3, 0, 0, 0}})},
        RleCase{"NoRowSelectedYetMeansRowZero", BI_RLE8, 8, 4, 2,
                RleCodes().Delta(0, 5).Run(2, 4).EndOfBitmap(), Rows({{4, 4, 0, 0}, kZeroRow})},
        RleCase{"ColumnsPastTheRowRunIntoTheNextRow", BI_RLE8, 8, 4, 2,
                RleCodes().Run(6, 0x11).EndOfBitmap(),
                Rows({{0x11, 0x11, 0x11, 0x11}, {0x11, 0x11, 0, 0}})},
        RleCase{"RunPastTheBlockIsClippedAndDecodingGoesOn", BI_RLE8, 8, 4, 2,
                RleCodes().Delta(0, 1).Run(255, 0x22).EndOfLine().Run(1, 0x33).EndOfBitmap(),
                Rows({kZeroRow, {0x33, 0x22, 0x22, 0x22}})},
        RleCase{"DeltaPastTheBlockDropsTheWrites", BI_RLE8, 8, 4, 2,
                RleCodes().Delta(200, 0).Run(1, 5).Delta(255, 255).Run(3, 0x44).EndOfBitmap(),
                Rows({kZeroRow, kZeroRow})},
        RleCase{
            "LiteralPastTheBlockKeepsTheCodesInStep", BI_RLE8, 8, 4, 2,
            RleCodes().Delta(2, 1).Literal8({1, 2, 3, 4, 5}).EndOfLine().Run(1, 6).EndOfBitmap(),
            Rows({kZeroRow, {6, 0, 1, 2}})},
        RleCase{"ImageWithoutRowsTakesNothing",
                BI_RLE8,
                8,
                4,
                0,
                RleCodes().Run(4, 1).Literal8({1, 2, 3}).EndOfBitmap(),
                {}},
        // The compression picks the decoder: one byte per pixel even here.
        RleCase{"Rle8OnAFourBitImage",
                BI_RLE8,
                4,
                4,
                1,
                RleCodes().Run(2, 0xAB).EndOfBitmap(),
                {0xAB, 0xAB, 0, 0}}),
    CaseName);

// Columns count pixels, two to a byte with the even one in the high half, and a run alternates the
// two halves of its value starting with the high one. Run(3, 0xAB) writes A, B, A; the following
// Run(2, 0xCD) puts C in the low half of byte 1 and D in the high half of byte 2, giving AB AC D0.
// Clipping is again at the block: a row of 4 pixels is stored in 4 bytes, so a run of 255 fills
// all 8 halves, padding included.
INSTANTIATE_TEST_SUITE_P(
    Rle4, RleTable,
    ::testing::Values(
        RleCase{"RunAndLiteral",
                BI_RLE4,
                4,
                8,
                1,
                RleCodes().Run(4, 0x12).Literal4(4, {0x34, 0x56}).EndOfLine().EndOfBitmap(),
                {0x12, 0x12, 0x34, 0x56}},
        // 3 pixels take 2 data bytes, no padding: the next code is 01 F0.
        RleCase{"LiteralOfThree",
                BI_RLE4,
                4,
                8,
                1,
                RleCodes().Raw({0, 3, 0x12, 0x30}).Run(1, 0xF0).EndOfBitmap(),
                {0x12, 0x3F, 0, 0}},
        // 5 and 6 pixels take 3 data bytes and one padding byte.
        RleCase{"LiteralOfFive",
                BI_RLE4,
                4,
                8,
                1,
                RleCodes().Raw({0, 5, 0x12, 0x34, 0x50, 0}).Run(1, 0x60).EndOfBitmap(),
                {0x12, 0x34, 0x56, 0}},
        RleCase{"LiteralOfSix",
                BI_RLE4,
                4,
                8,
                1,
                RleCodes().Raw({0, 6, 0x12, 0x34, 0x56, 0}).Run(1, 0x70).EndOfBitmap(),
                {0x12, 0x34, 0x56, 0x70}},
        // Runs that start on an odd pixel fill the low half first.
        RleCase{"RunAtAnOddPixel",
                BI_RLE4,
                4,
                8,
                1,
                RleCodes().Run(3, 0xAB).Run(2, 0xCD).EndOfBitmap(),
                {0xAB, 0xAC, 0xD0, 0}},
        RleCase{"LiteralAtAnOddPixel",
                BI_RLE4,
                4,
                8,
                1,
                RleCodes().Run(1, 0x10).Literal4(3, {0x23, 0x40}).EndOfBitmap(),
                {0x12, 0x34, 0, 0}},
        RleCase{"OddDeltaMovesThatManyPixels",
                BI_RLE4,
                4,
                8,
                1,
                RleCodes().Delta(3, 0).Run(2, 0xEF).EndOfBitmap(),
                {0x00, 0x0E, 0xF0, 0}},
        RleCase{"EndOfLineAfterAnOddRun", BI_RLE4, 4, 4, 2,
                RleCodes().Run(3, 0x12).EndOfLine().Run(1, 0x30).EndOfBitmap(),
                Rows({{0x12, 0x10, 0, 0}, {0x30, 0, 0, 0}})},
        // A pixel written again replaces its half of the byte and keeps the other.
        RleCase{"RewrittenPixelKeepsItsNeighbour",
                BI_RLE4,
                4,
                4,
                1,
                RleCodes().Run(4, 0x12).EndOfLine().Delta(1, 0).Run(1, 0x90).EndOfBitmap(),
                {0x19, 0x12, 0, 0}},
        RleCase{"RunPastTheBlockIsClipped",
                BI_RLE4,
                4,
                4,
                1,
                RleCodes().Run(255, 0x77).EndOfBitmap(),
                {0x77, 0x77, 0x77, 0x77}},
        RleCase{"Rle4OnAnEightBitImage",
                BI_RLE4,
                8,
                4,
                1,
                RleCodes().Run(3, 0x12).EndOfBitmap(),
                {0x12, 0x10, 0, 0}}),
    CaseName);

// A stream that ends before its end-of-bitmap code is truncated data,
// wherever it ends: inside a code, a delta, a literal run or its padding.
TEST(RleTruncation, StreamsWithoutTheirEndFail) {
  // Some streams break off at different places in the two decoders. In {0, 3, 1, 2, 3}, RLE8 takes
  // three literal bytes and lacks the padding byte, while RLE4 needs two bytes for three pixels
  // and then reads the last 3 as a run count without its value. {3, 5} and {3, 5, 0, 0} end
  // between codes, so even a stream of complete codes fails without its end-of-bitmap.
  const std::vector<Bytes> streams{{},           {3},          {3, 5},          {0},
                                   {0, 2, 1},    {0, 5, 1, 2}, {0, 3, 1, 2, 3}, {3, 5, 0, 0},
                                   {0, 0, 0, 2}, {3, 5, 0}};
  for (uint32_t compression : {BI_RLE8, BI_RLE4}) {
    for (const Bytes& stream : streams) {
      // With an unknown length, the shortage can only be found by running out of data while
      // reading; both kinds must still report it the same way.
      for (StreamKind kind : {StreamKind::kSeekable, StreamKind::kLengthUnknown}) {
        DibImage image(kFileTypeBmp);
        EXPECT_FALSE(DecodeBytes(RleFile(compression, compression == BI_RLE8 ? 8 : 4, 4, 2, stream),
                                 image, kind));
        EXPECT_STREQ(image.lastError, "BMP data truncated")
            << "stream of " << stream.size() << " bytes";
        // Runs decoded before the stream gave out, as in {3, 5}, must not be left behind as a
        // partial image.
        EXPECT_EQ(image.pixels, nullptr);
      }
    }
  }
}

}  // namespace
