// Decoding: every header form, bit count and pixel format, the palette and
// pixel-offset rules, row order, and the refusals with their messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/dib_image.h"
#include "image/dib_image_bmp.h"
#include "tests/support/bmp_fixture.h"

using namespace highlights;

namespace {

using namespace bmp_fixture;

// One stored file and the image it must decode to. The fields after `file` describe the decoded
// image, so `height` is positive even when the file stores a negative one, and `bits` is 24 for
// files of 16 or 32 bits.
struct DecodeCase {
  std::string name;
  Bytes file;
  int32_t width, height;
  uint16_t bits;
  std::vector<RGBQUAD> palette;  // the image's whole palette; empty at 24 bits
  Bytes rows;                    // the image's pixel rows, bottom row first, padding included
};

// GoogleTest builds the test's name from this, so the names must be unique within one
// instantiation and consist of letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; }
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Works on its own copy, so the caller's colours keep their reserved bytes and can still be used
// to write the file.
std::vector<RGBQUAD> WithoutReserved(std::vector<RGBQUAD> colours) {
  for (RGBQUAD& c : colours) c.rgbReserved = 0;
  return colours;
}

// The first `supplied` of `count` distinct colours; the rest black.
std::vector<RGBQUAD> FirstColours(uint32_t supplied, uint32_t count) {
  std::vector<RGBQUAD> colours = DistinctColours(supplied);
  // The added entries have reserved byte 0 as well. `supplied` must not exceed `count`, or resize
  // would cut colours off.
  colours.resize(count, RGBQUAD{0, 0, 0, 0});
  return colours;
}

// Compares the decoded image with the case field by field. A fatal assertion here ends only this
// function; the calling test then goes on with its next stream kind.
void ExpectImage(const DibImage& image, const DecodeCase& c) {
  ASSERT_NE(image.pixels, nullptr);
  // The image's header is the plain 40-byte one, whichever header form the file had.
  EXPECT_EQ(image.header.biSize, 40u);
  EXPECT_EQ(image.header.biWidth, c.width);
  EXPECT_EQ(image.header.biHeight, c.height);
  EXPECT_EQ(image.header.biBitCount, c.bits);
  EXPECT_EQ(image.header.biCompression, BI_RGB);
  EXPECT_EQ(image.header.biClrUsed, c.palette.size());
  // Header, palette and pixels lie in one block without gaps: 40 + 4 * 256 = 1064 bytes before the
  // pixels at 8 bits, and just 40 at 24 bits, where the palette is empty.
  EXPECT_EQ(image.pixels - image.dib, static_cast<ptrdiff_t>(40 + 4 * c.palette.size()));
  for (size_t i = 0; i < c.palette.size(); ++i) {
    const RGBQUAD& got = image.Palette()[i];
    const RGBQUAD& want = c.palette[i];
    // RGBQUAD has no equality operator, so the members are compared one by one. The assertion is
    // fatal so that a shifted palette gives one report and not 256.
    ASSERT_TRUE(got.rgbBlue == want.rgbBlue && got.rgbGreen == want.rgbGreen &&
                got.rgbRed == want.rgbRed && got.rgbReserved == want.rgbReserved)
        << "palette entry " << i;
  }
  EXPECT_EQ(PixelRowsOf(image), c.rows);
}

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, GivesTheImagesHeaderPaletteAndRows) {
  const DecodeCase& c = GetParam();
  // Each file is decoded from both kinds of stream, into a fresh image each time, so the result
  // must not depend on knowing the length and cannot be left over from the first pass.
  for (StreamKind kind : {StreamKind::kSeekable, StreamKind::kLengthUnknown}) {
    SCOPED_TRACE(kind == StreamKind::kSeekable ? "seekable stream" : "stream of unknown length");
    DibImage image(kFileTypeBmp);
    ASSERT_TRUE(DecodeBytes(c.file, image, kind)) << image.lastError;
    ExpectImage(image, c);
  }
}

// ---------------------------------------------------------------------------
// Header forms. One small 8-bit image (3 x 2, indices 1 2 3 / 4 5 6) and its
// 256 colours are stored behind each form of header.

const Bytes kIndexRows = PaddedRows({{1, 2, 3}, {4, 5, 6}});

// `header` must describe a 3 x 2 image at 8 bits, since the expected values are fixed to that.
// `coreForm` has to agree with the header: it selects three-byte colours in the file and reserved
// bytes of 0 in the expected palette. Without a file header there is no stored pixel offset, so
// the pixels must be found by adding sizes: 40 + 1024 = 1064 for the info header, 12 + 768 = 780
// for the core header.
DecodeCase EightBitBehind(std::string name, Bytes header, bool withFileHeader, bool coreForm) {
  const std::vector<RGBQUAD> colours = DistinctColours(256);
  BmpFile file{.withFileHeader = withFileHeader,
               .header = std::move(header),
               .palette = coreForm ? TriplePalette(colours) : QuadPalette(colours),
               .pixels = kIndexRows};
  return {std::move(name), Assemble(file), 3, 2, 8, coreForm ? WithoutReserved(colours) : colours,
          kIndexRows};
}

DecodeCase CoreHeaderTwoByThree() {
  // 2 x 3 at 8 bits: the triples become quads with reserved byte 0.
  const std::vector<RGBQUAD> colours = DistinctColours(256);
  const Bytes rows = PaddedRows({{1, 2}, {3, 4}, {5, 6}});
  BmpFile file{.header = CoreHeader(2, 3, 8), .palette = TriplePalette(colours), .pixels = rows};
  return {"CoreHeader2x3", Assemble(file), 2, 3, 8, WithoutReserved(colours), rows};
}

DecodeCase TinyCoreHeaderFile() {
  // 36 bytes in all: the header and everything after it are shorter than a
  // 40-byte info header, yet the file is complete.
  const std::vector<RGBQUAD> colours = DistinctColours(2);
  // The 36 bytes are 14 of file header, 12 of core header, two colours of 3 bytes and one row of
  // 4. Only 22 bytes follow the file header, so a reader that insists on 40 would refuse the file.
  BmpFile file{
      .header = CoreHeader(1, 1, 1), .palette = TriplePalette(colours), .pixels = {0x80, 0, 0, 0}};
  return {"TinyCoreHeaderFile", Assemble(file), 1, 1, 1, WithoutReserved(colours), {0x80, 0, 0, 0}};
}

// Each row has 9 bytes of samples and is padded to 12. Without a file header the pixels start at
// `headerSize`, so a decoder that stepped over only the first 40 bytes would read the rest of the
// header as pixels.
DecodeCase LongHeader24Bit(std::string name, uint32_t headerSize, bool withFileHeader) {
  const Bytes rows =
      PaddedRows({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}});
  BmpFile file{.withFileHeader = withFileHeader,
               .header = InfoHeader({.size = headerSize, .width = 3, .height = 2, .bitCount = 24}),
               .pixels = rows};
  return {std::move(name), Assemble(file), 3, 2, 24, {}, rows};
}

// A palette that declares fewer colours than the bit count allows: the
// rest of the image's palette is black, and without a file header the pixel
// data is found right after the declared colours.
DecodeCase FewerColoursDeclared(std::string name, bool withFileHeader) {
  // In the headerless form the pixels start at 40 + 16 * 4 = 104. Assuming a full palette of 256
  // colours would look for them at 1064, past the end of the file.
  BmpFile file{.withFileHeader = withFileHeader,
               .header = InfoHeader({.width = 3, .height = 2, .bitCount = 8, .clrUsed = 16}),
               .palette = QuadPalette(DistinctColours(16)),
               .pixels = kIndexRows};
  return {std::move(name), Assemble(file), 3, 2, 8, FirstColours(16, 256), kIndexRows};
}

// The 16-byte header ends right after the bit count, so compression and colour count are not
// stored; the image must still come out as uncompressed with 256 colours. The 64, 108 and 124-byte
// forms carry extra bytes that have to be stepped over before the palette.
INSTANTIATE_TEST_SUITE_P(
    HeaderForms, DecodeTable,
    ::testing::Values(
        EightBitBehind("Info40", InfoHeader({.width = 3, .height = 2, .bitCount = 8}), true, false),
        EightBitBehind("Info40Headerless", InfoHeader({.width = 3, .height = 2, .bitCount = 8}),
                       false, false),
        EightBitBehind("Core", CoreHeader(3, 2, 8), true, true),
        EightBitBehind("CoreHeaderless", CoreHeader(3, 2, 8), false, true),
        EightBitBehind("Short16", InfoHeader({.size = 16, .width = 3, .height = 2, .bitCount = 8}),
                       true, false),
        EightBitBehind("Short16Headerless",
                       InfoHeader({.size = 16, .width = 3, .height = 2, .bitCount = 8}), false,
                       false),
        EightBitBehind("Os2Long64",
                       InfoHeader({.size = 64, .width = 3, .height = 2, .bitCount = 8}), true,
                       false),
        EightBitBehind("V4Headerless",
                       InfoHeader({.size = 108, .width = 3, .height = 2, .bitCount = 8}), false,
                       false),
        EightBitBehind("V5", InfoHeader({.size = 124, .width = 3, .height = 2, .bitCount = 8}),
                       true, false),
        CoreHeaderTwoByThree(), TinyCoreHeaderFile(), LongHeader24Bit("V4TwentyFourBit", 108, true),
        LongHeader24Bit("V5TwentyFourBitHeaderless", 124, false),
        FewerColoursDeclared("FewerColoursDeclared", true),
        FewerColoursDeclared("FewerColoursDeclaredHeaderless", false)),
    CaseName);

// ---------------------------------------------------------------------------
// Bit counts and pixel formats.

DecodeCase PaletteDepth(std::string name, uint16_t bits, int32_t width,
                        std::vector<Bytes> storedRows) {
  // A full palette: 2, 16 or 256 entries for 1, 4 or 8 bits. `width` counts pixels while the rows
  // are given as packed bytes, so 9 pixels at 1 bit take two bytes, of which the second uses only
  // its top bit.
  const uint32_t entries = 1u << bits;
  const Bytes rows = PaddedRows(storedRows);
  BmpFile file{
      .header = InfoHeader(
          {.width = width, .height = static_cast<int32_t>(storedRows.size()), .bitCount = bits}),
      .palette = QuadPalette(DistinctColours(entries)),
      .pixels = rows};
  return {std::move(name),
          Assemble(file),
          width,
          static_cast<int32_t>(storedRows.size()),
          bits,
          DistinctColours(entries),
          rows};
}

// A 2 x 2 image stored as 16- or 32-bit words, expected as 24-bit rows.
DecodeCase Words(std::string name, uint16_t bits, uint32_t compression, Bytes masks,
                 bool masksInHeader, Bytes storedRows, std::vector<Bytes> expectedRows,
                 bool withFileHeader = true) {
  // The masks are stored in one of two places: inside a 108-byte header, or as 12 bytes between
  // the 40-byte header and the pixels. In the second form without a file header the pixels
  // therefore start at 40 + 12 = 52.
  const InfoFields fields{.size = masksInHeader ? 108u : 40u,
                          .width = 2,
                          .height = 2,
                          .bitCount = bits,
                          .compression = compression};
  BmpFile file{.withFileHeader = withFileHeader,
               .header = masksInHeader ? InfoHeader(fields, masks) : InfoHeader(fields),
               .masks = masksInHeader ? Bytes{} : masks,
               .pixels = storedRows};
  // `storedRows` must come already padded, while the expected rows are padded here: two 24-bit
  // pixels are 6 bytes, stored as 8.
  return {std::move(name), Assemble(file), 2, 2, 24, {}, PaddedRows(expectedRows)};
}

// Expected samples are in the order blue, green, red. With 5-6-5 masks, 0x1234 has red 2, green 17
// and blue 20, which scale to 2 * 8 = 0x10, 17 * 4 = 0x44 and 20 * 8 = 0xA0. Scaling fills the low
// bits with zeros, so a full field of 5 bits gives 248 and one of 6 bits gives 252, not 255.
INSTANTIATE_TEST_SUITE_P(
    BitCounts, DecodeTable,
    ::testing::Values(
        PaletteDepth("OneBit", 1, 9, {{0xA5, 0x80}, {0x5A, 0x00}}),
        PaletteDepth("FourBit", 4, 3, {{0x12, 0x30}, {0xFE, 0xD0}}),
        PaletteDepth("EightBit", 8, 5, {{0, 1, 2, 3, 255}, {9, 8, 7, 6, 5}}),
        LongHeader24Bit("TwentyFourBit", 40, true),
        // 16 bits, no masks: 5-5-5. 0x7FFF is white, 0x1234 the values of
        // (0x1234 >> 10) << 3 and so on.
        Words("SixteenBitPlain", 16, BI_RGB, {}, false,
              PaddedRows({Words16({0x7FFF, 0x1234}), Words16({0, 0x001F})}),
              {{248, 248, 248, 0xA0, 0x88, 0x20}, {0, 0, 0, 248, 0, 0}}),
        Words("SixteenBitFields565", 16, BI_BITFIELDS, Masks(0xF800, 0x07E0, 0x001F), false,
              PaddedRows({Words16({0xFFFF, 0x1234}), Words16({0xF800, 0x07E0})}),
              {{248, 252, 248, 0xA0, 0x44, 0x10}, {0, 0, 248, 0, 252, 0}}),
        Words("SixteenBitFieldsInLongHeader", 16, BI_BITFIELDS, Masks(0xF800, 0x07E0, 0x001F), true,
              PaddedRows({Words16({0xFFFF, 0x1234}), Words16({0xF800, 0x07E0})}),
              {{248, 252, 248, 0xA0, 0x44, 0x10}, {0, 0, 248, 0, 252, 0}}),
        Words("SixteenBitFieldsHeaderless", 16, BI_BITFIELDS, Masks(0xF800, 0x07E0, 0x001F), false,
              PaddedRows({Words16({0xFFFF, 0x1234}), Words16({0xF800, 0x07E0})}),
              {{248, 252, 248, 0xA0, 0x44, 0x10}, {0, 0, 248, 0, 252, 0}}, false),
        // 32 bits, no masks: blue, green, red and an unused byte.
        Words("ThirtyTwoBitPlain", 32, BI_RGB, {}, false,
              Bytes{1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99},
              {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}),
        Words("ThirtyTwoBitFieldsStandard", 32, BI_BITFIELDS,
              Masks(0x00FF0000, 0x0000FF00, 0x000000FF), false,
              Bytes{1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99},
              {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}),
        // Red in the top byte, then green, then blue, the low byte unused.
        Words("ThirtyTwoBitFieldsHighBytes", 32, BI_BITFIELDS,
              Masks(0xFF000000, 0x00FF0000, 0x0000FF00), true,
              Bytes{99, 1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12},
              {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}),
        Words("ThirtyTwoBitFieldsHeaderless", 32, BI_BITFIELDS,
              Masks(0x00FF0000, 0x0000FF00, 0x000000FF), false,
              Bytes{1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99},
              {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, false)),
    CaseName);

// ---------------------------------------------------------------------------
// Row order: a negative height stores the top row first.

DecodeCase TopDown(std::string name, uint16_t bits, int32_t width, std::vector<Bytes> topFirst,
                   std::vector<Bytes> expectedBottomFirst) {
  // Both row orders are written out by the caller and not derived from each other, so a case does
  // not depend on reversal code in the test.
  const int32_t rows = static_cast<int32_t>(topFirst.size());
  // Above 8 bits there is no palette; 0 entries make both the stored and the expected palette
  // empty.
  const uint32_t entries = bits <= 8 ? 1u << bits : 0;
  BmpFile file{.header = InfoHeader({.width = width, .height = -rows, .bitCount = bits}),
               .palette = QuadPalette(DistinctColours(entries)),
               .pixels = PaddedRows(topFirst)};
  // The expected height is positive, because the decoded image has its bottom row first even
  // though the file had its top row first.
  return {std::move(name),
          Assemble(file),
          width,
          rows,
          static_cast<uint16_t>(bits <= 8 ? bits : 24),
          DistinctColours(entries),
          PaddedRows(expectedBottomFirst)};
}

// The cases with three rows also cover a middle row that stays in place. In SixteenBit the top row
// is red (0x7C00) and the bottom one blue (0x001F), so the blue row comes first in the result.
INSTANTIATE_TEST_SUITE_P(
    TopDown, DecodeTable,
    ::testing::Values(TopDown("OneBit", 1, 3, {{0xE0}, {0x40}, {0x20}}, {{0x20}, {0x40}, {0xE0}}),
                      TopDown("EightBit", 8, 3, {{1, 2, 3}, {4, 5, 6}}, {{4, 5, 6}, {1, 2, 3}}),
                      TopDown("TwentyFourBit", 24, 1, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
                              {{7, 8, 9}, {4, 5, 6}, {1, 2, 3}}),
                      TopDown("SixteenBit", 16, 1, {Words16({0x7C00}), Words16({0x001F})},
                              {{248, 0, 0}, {0, 0, 248}}),
                      TopDown("ThirtyTwoBit", 32, 1, {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}},
                              {{7, 8, 9}, {4, 5, 6}, {1, 2, 3}})),
    CaseName);

// ---------------------------------------------------------------------------
// Bit fields, checked bit for bit against a reference that takes a mask's
// span by scanning its bits and scales by multiplying out 256 / 2^width.

uint8_t ReferenceSample(uint32_t value, uint32_t mask) {
  // A zero mask has no lowest set bit, so the scans below would not end within the 32 bits; such a
  // channel reads as 0.
  if (mask == 0) return 0;
  int low = 0;
  while (((mask >> low) & 1u) == 0) ++low;
  int high = 31;
  while (((mask >> high) & 1u) == 0) --high;
  // Bits in holes of the mask stay in the field as zeros and still count towards its width. For
  // 0x1234 and mask 0x07E0, low is 5 and high is 10, so the field is 0x0220 >> 5 = 17. It is kept
  // in 64 bits because a field wider than 24 bits times 256 would overflow 32.
  const uint64_t field = (value & mask) >> low;
  // A field of n bits is below 2^n, so the result is at most 255 and the cast loses nothing. In
  // the example above, 17 * 256 >> 6 = 68.
  return static_cast<uint8_t>((field * 256u) >> (high - low + 1));
}

struct MaskSet {
  const char* name;
  // Given in the order red, green, blue, while a decoded pixel holds blue first; the tests below
  // therefore compare pixel[0] with the blue mask.
  uint32_t red, green, blue;
};

void PrintTo(const MaskSet& m, std::ostream* os) { *os << m.name; }

class SixteenBitMasks : public ::testing::TestWithParam<MaskSet> {};

// Every 16-bit word, as a 256 x 256 image whose pixel (x, y) is y * 256 + x.
TEST_P(SixteenBitMasks, EveryWordGivesTheReferenceSamples) {
  const MaskSet& m = GetParam();
  std::vector<Bytes> rows;
  for (uint32_t y = 0; y < 256; ++y) {
    std::vector<uint16_t> words;
    for (uint32_t x = 0; x < 256; ++x) words.push_back(static_cast<uint16_t>(y * 256 + x));
    // The positive height makes row 0 the bottom row, in the file as in the decoded image, so a
    // word's row is the same in both.
    rows.push_back(Words16(words));
  }
  BmpFile file{.header = InfoHeader(
                   {.width = 256, .height = 256, .bitCount = 16, .compression = BI_BITFIELDS}),
               .masks = Masks(m.red, m.green, m.blue),
               .pixels = PaddedRows(rows)};
  DibImage image(kFileTypeBmp);
  ASSERT_TRUE(DecodeBytes(Assemble(file), image)) << image.lastError;
  ASSERT_EQ(image.header.biBitCount, 24);
  for (uint32_t word = 0; word < 65536; ++word) {
    // Inverts the layout above: word 0x1234 = 4660 sits in row 18, column 52, since 18 * 256 + 52
    // = 4660. Stepping by `rowStride` takes any row padding into account.
    const uint8_t* pixel = image.pixels + (word / 256) * image.rowStride + 3 * (word % 256);
    // For 16-bit pixels only the low half of a mask counts. Without the cut, a mask such as
    // 0xFFFF7C00 would look 22 bits wide to the reference and scale to different samples. The
    // assertion is fatal so that a wrong mask stops at its first word.
    ASSERT_EQ(pixel[0], ReferenceSample(word, m.blue & 0xFFFF)) << "word " << word;
    ASSERT_EQ(pixel[1], ReferenceSample(word, m.green & 0xFFFF)) << "word " << word;
    ASSERT_EQ(pixel[2], ReferenceSample(word, m.red & 0xFFFF)) << "word " << word;
  }
}

// UnequalWidths has a field wider than a sample, which loses low bits: 511 * 256 >> 9 = 255. A
// field of one bit gives 0 or 128. In MaskWithHoles, red 0x0F0F spans 12 bits, so its largest
// sample is 0x0F0F * 256 >> 12 = 240.
INSTANTIATE_TEST_SUITE_P(
    Masks, SixteenBitMasks,
    ::testing::Values(MaskSet{"Rgb555", 0x7C00, 0x03E0, 0x001F},
                      MaskSet{"Rgb565", 0xF800, 0x07E0, 0x001F},
                      MaskSet{"Rgb444", 0x0F00, 0x00F0, 0x000F},
                      MaskSet{"BlueOnTop", 0x001F, 0x07E0, 0xF800},      // red in the low bits
                      MaskSet{"UnequalWidths", 0xE000, 0x1FF0, 0x000F},  // 3, 9 and 4 bits
                      MaskSet{"HighHalfIgnored", 0xFFFF7C00, 0xFFFF03E0, 0x001F},
                      MaskSet{"OneBitAndZero", 0x8000, 0, 0x0001},
                      MaskSet{"MaskWithHoles", 0x0F0F, 0x00F0, 0x0000}),
    [](const ::testing::TestParamInfo<MaskSet>& info) { return std::string(info.param.name); });

class ThirtyTwoBitMasks : public ::testing::TestWithParam<MaskSet> {};

TEST_P(ThirtyTwoBitMasks, WordsGiveTheReferenceSamples) {
  const MaskSet& m = GetParam();
  std::vector<uint32_t> words;
  // All 2^32 words would be too many, so 4096 are drawn from a linear congruential sequence. The
  // fixed start makes every run use the same words, and the unsigned multiplication wraps by
  // definition.
  uint32_t state = 12345;
  for (int i = 0; i < 64 * 64; ++i) {
    state = state * 1664525u + 1013904223u;
    words.push_back(state);
  }
  std::vector<Bytes> rows;
  // Row y takes the words from 64 * y up to, but not including, 64 * (y + 1), which is why the
  // check below can recover row and column as i / 64 and i % 64.
  for (int y = 0; y < 64; ++y)
    rows.push_back(Words32({words.begin() + 64 * y, words.begin() + 64 * (y + 1)}));
  BmpFile file{.header = InfoHeader(
                   {.width = 64, .height = 64, .bitCount = 32, .compression = BI_BITFIELDS}),
               .masks = Masks(m.red, m.green, m.blue),
               .pixels = PaddedRows(rows)};
  DibImage image(kFileTypeBmp);
  ASSERT_TRUE(DecodeBytes(Assemble(file), image)) << image.lastError;
  for (size_t i = 0; i < words.size(); ++i) {
    const uint8_t* pixel = image.pixels + (i / 64) * image.rowStride + 3 * (i % 64);
    // The masks are used whole here, since all 32 bits of a word can belong to a field.
    ASSERT_EQ(pixel[0], ReferenceSample(words[i], m.blue)) << "word " << i;
    ASSERT_EQ(pixel[1], ReferenceSample(words[i], m.green)) << "word " << i;
    ASSERT_EQ(pixel[2], ReferenceSample(words[i], m.red)) << "word " << i;
  }
}

// TenBitFields drops the two lowest bits of each field: 1023 * 256 >> 10 = 255. WideAndNarrow
// mixes fields of 16, 4 and 3 bits, so each channel needs its own scale; its 3-bit blue reaches at
// most 7 * 256 >> 3 = 224.
INSTANTIATE_TEST_SUITE_P(
    Masks, ThirtyTwoBitMasks,
    ::testing::Values(MaskSet{"Standard", 0x00FF0000, 0x0000FF00, 0x000000FF},
                      MaskSet{"TenBitFields", 0x3FF00000, 0x000FFC00, 0x000003FF},
                      MaskSet{"Rgba", 0xFF000000, 0x00FF0000, 0x0000FF00},
                      MaskSet{"WideAndNarrow", 0xFFFF0000, 0x0000F000, 0x00000007},
                      MaskSet{"Zero", 0, 0x0000FF00, 0}),
    [](const ::testing::TestParamInfo<MaskSet>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Refusals.

struct RefusalCase {
  std::string name;
  Bytes file;
  // Compared as a whole string, so changing the wording of a decoder message means changing it
  // here too.
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTable : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTable, FailsWithItsMessageAndLeavesNoImage) {
  const RefusalCase& c = GetParam();
  // The object is built with a 4 x 4 picture, not empty, so the null pointers checked below show
  // that a failed decode also drops what was there before.
  DibImage image(4, 4, 24, kFileTypeBmp);
  EXPECT_FALSE(DecodeBytes(c.file, image));
  EXPECT_STREQ(image.lastError, c.message);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.dib, nullptr);
}

// A file of the given header with `dataBytes` zero bytes after it.
RefusalCase Refused(std::string name, const InfoFields& fields, const char* message,
                    size_t dataBytes = 64) {
  // Fields that a case does not name keep the defaults of InfoFields, so the named ones must be
  // the reason for the refusal. No palette is written, even for palette bit counts.
  BmpFile file{.header = InfoHeader(fields), .pixels = Bytes(dataBytes, 0)};
  return {std::move(name), Assemble(file), message};
}

std::vector<RefusalCase> BitCountRefusals() {
  std::vector<RefusalCase> cases;
  // Includes direct neighbours of supported counts (7 and 9, 15 and 17, 31 and 33), zero, and the
  // largest value that the 16-bit field can hold.
  for (uint16_t bits : {0, 2, 3, 5, 7, 9, 12, 15, 17, 31, 33, 48, 64, 0xFFFF}) {
    cases.push_back(
        Refused("Bits" + std::to_string(bits), {.bitCount = bits}, "unsupported bit count"));
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(UnsupportedBitCounts, RefusalTable,
                         ::testing::ValuesIn(BitCountRefusals()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return info.param.name;
                         });

// Which of the two compression messages is due depends on the bit count: 1, 4 and 8 bits give this
// one, while 16, 24 and 32 bits give "unknown compression".
constexpr const char* kNotSupported = "compression type not supported";
constexpr const char* kUnknown = "unknown compression";
// Expected for sizes that are negative or do not fit in 32 bits, whereas `kTruncated` is for sizes
// that fit but have too few bytes behind them.
constexpr const char* kNoMemory = "Can't allocate memory";
constexpr const char* kTruncated = "BMP data truncated";

// The last two cases use a compression that matches their bit count; the negative height is what
// makes them unacceptable, as run-length data cannot be stored top row first.
INSTANTIATE_TEST_SUITE_P(
    Compressions, RefusalTable,
    ::testing::Values(
        Refused("OneBitFields", {.bitCount = 1, .compression = BI_BITFIELDS}, kNotSupported),
        Refused("FourBitFields", {.bitCount = 4, .compression = BI_BITFIELDS}, kNotSupported),
        Refused("EightBitFields", {.bitCount = 8, .compression = BI_BITFIELDS}, kNotSupported),
        Refused("EightBitJpeg", {.bitCount = 8, .compression = 4}, kNotSupported),
        Refused("EightBitHuge", {.bitCount = 8, .compression = 0xFFFFFFFF}, kNotSupported),
        Refused("TwentyFourBitRle8", {.bitCount = 24, .compression = BI_RLE8}, kUnknown),
        Refused("TwentyFourBitFields", {.bitCount = 24, .compression = BI_BITFIELDS}, kUnknown),
        Refused("ThirtyTwoBitRle8", {.bitCount = 32, .compression = BI_RLE8}, kUnknown),
        Refused("ThirtyTwoBitRle4", {.bitCount = 32, .compression = BI_RLE4}, kUnknown),
        Refused("ThirtyTwoBitAlphaFields", {.bitCount = 32, .compression = 6}, kUnknown),
        Refused("SixteenBitRle8", {.bitCount = 16, .compression = BI_RLE8}, kUnknown),
        Refused("SixteenBitPng", {.bitCount = 16, .compression = 5}, kUnknown),
        Refused("Rle8TopDown", {.height = -2, .bitCount = 8, .compression = BI_RLE8},
                kNotSupported),
        Refused("Rle4TopDown", {.height = -2, .bitCount = 4, .compression = BI_RLE4},
                kNotSupported)),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Dimensions, RefusalTable,
    ::testing::Values(
        Refused("NegativeWidth", {.width = -1}, kNoMemory),
        Refused("MostNegativeHeight", {.height = INT32_MIN}, kNoMemory),
        Refused("BlockBeyond32Bits", {.width = 70000, .height = 70000}, kNoMemory),
        Refused("PaletteImageBeyond32Bits", {.width = 65536, .height = 65536, .bitCount = 8},
                kNoMemory),
        // Found by fuzzing: 4 x 2^30 bits per row wrap a 32-bit row size to 0,
        // while the three rows' true size (1.6 GB) fits.
        Refused("RowSizeWrapsThirtyTwoBits",
                {.width = 0x40000000, .height = 3, .bitCount = 4, .compression = BI_RLE4},
                kNoMemory),
        Refused("RowSizeWrapsWithoutRows", {.width = 0x10000000, .height = 0, .bitCount = 32},
                kNoMemory),
        // The 24-bit image would fit; its 32-bit rows would not.
        Refused("WordRowsBeyond32Bits", {.width = 40000, .height = 30000, .bitCount = 32},
                kNoMemory),
        // Sizes that fit, in a file far too short for them.
        Refused("HugeTwentyFourBit", {.width = 36000, .height = 36000}, kTruncated),
        Refused("HugeTopDown", {.width = 36000, .height = -36000}, kTruncated),
        Refused("HugeSixteenBit", {.width = 40000, .height = 30000, .bitCount = 16}, kTruncated),
        Refused("HugeThirtyTwoBit", {.width = 30000, .height = 30000, .bitCount = 32}, kTruncated),
        Refused("HugeOneBit", {.width = INT32_MAX, .height = 8, .bitCount = 1}, kTruncated)),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Found by fuzzing: a top-down image 0 pixels wide and 1.36 billion rows
// high has no pixel bytes at all, and must not take a pass over its rows.
TEST(DecodeRegression, ZeroWidthTopDownImageOfHugeHeight) {
  DibImage image(kFileTypeBmp);
  BmpFile file{.header = InfoHeader({.width = 0, .height = -1358954494, .bitCount = 1}),
               .palette = QuadPalette(DistinctColours(2))};
  // A width of zero is accepted as an empty image and not refused, with the sign of the height
  // removed as for any top-down file.
  ASSERT_TRUE(DecodeBytes(Assemble(file), image)) << image.lastError;
  EXPECT_EQ(image.header.biHeight, 1358954494);
  EXPECT_EQ(image.header.biSizeImage, 0u);
}

// ---------------------------------------------------------------------------
// Where palette and pixels are found.

TEST(DecodePixelOffset, PixelsAreReadFromTheOffsetPastAnyGap) {
  const Bytes rows = PaddedRows({{7, 8, 9}});
  // The filler differs from the row's bytes, so reading straight after the palette, at byte 62,
  // would show up as 0xEE samples.
  Bytes gapAndRows(20, 0xEE);
  Append(gapAndRows, rows);
  // The offset of 82 adds the file header, the info header, two colours of 4 bytes and the gap.
  // The indices 7 to 9 lie beyond the two declared colours, which does not matter because rows are
  // compared as stored indices.
  BmpFile file{.header = InfoHeader({.width = 3, .height = 1, .bitCount = 8, .clrUsed = 2}),
               .palette = QuadPalette(DistinctColours(2)),
               .pixels = gapAndRows,
               .pixelOffset = 14 + 40 + 8 + 20};
  DibImage image(kFileTypeBmp);
  ASSERT_TRUE(DecodeBytes(Assemble(file), image)) << image.lastError;
  EXPECT_EQ(PixelRowsOf(image), rows);
}

TEST(DecodePixelOffset, ZeroOffsetMeansRightAfterThePalette) {
  // The stored offset of 0 must not be taken literally, which would read the file header as
  // pixels; the row really starts at 14 + 40 + 64 = 118.
  BmpFile file{.header = InfoHeader({.width = 3, .height = 1, .bitCount = 4}),
               .palette = QuadPalette(DistinctColours(16)),
               .pixels = {0x12, 0x30, 0, 0},
               .pixelOffset = 0};
  DibImage image(kFileTypeBmp);
  ASSERT_TRUE(DecodeBytes(Assemble(file), image)) << image.lastError;
  EXPECT_EQ(PixelRowsOf(image), (Bytes{0x12, 0x30, 0, 0}));
}

// Offsets count from the first byte of the image's data, wherever the
// stream stood when decoding began.
TEST(DecodePixelOffset, OffsetsCountFromWhereTheStreamStood) {
  const Bytes rows = PaddedRows({{1, 2, 3}, {4, 5, 6}});
  for (bool withFileHeader : {true, false}) {
    SCOPED_TRACE(withFileHeader ? "file header" : "no file header");
    BmpFile file{.withFileHeader = withFileHeader,
                 .header = InfoHeader({.width = 1, .height = 2, .bitCount = 24}),
                 .pixels = rows};
    // Five bytes come before the image. With a file header the pixels are 54 bytes into the image
    // and thus at position 59 of the stream; without one they are at 40 and 45.
    Bytes stream = {'j', 'u', 'n', 'k', '!'};
    Append(stream, Assemble(file));
    FilePtr input = OpenStream(stream);
    ASSERT_EQ(std::fseek(input.get(), 5, SEEK_SET), 0);
    DibImage image(kFileTypeBmp);
    // Calls Decode directly because the stream has to be handed over at position 5, not at its
    // start.
    ASSERT_TRUE(image.Decode(input.get(), kFileTypeBmp)) << image.lastError;
    EXPECT_EQ(PixelRowsOf(image), rows);
  }
}

// The palette of a header that is longer than the file: the colours are
// missing, the pixels (placed inside the header's spare bytes and found by
// the offset) are there. The missing colours are black, not a failure; a
// partly present entry counts as missing.
TEST(DecodePalette, ColoursCutShortStayBlackWithoutFailing) {
  Bytes spare = {0x80, 0, 0, 0};  // the one row of a 1 x 1 1-bit image
  // The header claims 44 bytes, so the palette starts at 14 + 44 = 58 and the file ends 6 bytes
  // later. The pixel offset of 54 points back at the 4 spare bytes, which hold the row.
  BmpFile file{.header = InfoHeader({.size = 44, .width = 1, .height = 1, .bitCount = 1}, spare),
               .palette = {10, 20, 30, 40, 50, 60},  // one entry and a half
               .pixelOffset = 14 + 40};
  DibImage image(kFileTypeBmp);
  ASSERT_TRUE(DecodeBytes(Assemble(file), image)) << image.lastError;
  EXPECT_EQ(image.Palette()[0].rgbBlue, 10);
  // The reserved byte of a complete entry is kept as stored.
  EXPECT_EQ(image.Palette()[0].rgbReserved, 40);
  // The file does hold 50 and 60 for this entry, but half an entry is not used, so blue and green
  // stay 0.
  EXPECT_EQ(image.Palette()[1].rgbBlue, 0);
  EXPECT_EQ(image.Palette()[1].rgbGreen, 0);
  EXPECT_EQ(PixelRowsOf(image), spare);
}

TEST(DecodePalette, ExtraColoursBeyondTheImagesPaletteAreSkipped) {
  // 4 colours declared for a 1-bit image: two are used, and without a file
  // header the pixels still follow all four.
  BmpFile file{.withFileHeader = false,
               .header = InfoHeader({.width = 8, .height = 1, .bitCount = 1, .clrUsed = 4}),
               .palette = QuadPalette(DistinctColours(4)),
               .pixels = {0xF0, 0, 0, 0}};
  DibImage image(kFileTypeBmp);
  ASSERT_TRUE(DecodeBytes(Assemble(file), image)) << image.lastError;
  // The decoded header counts the colours the image really has, 2 for 1 bit, and not the 4 that
  // the file declared.
  EXPECT_EQ(image.header.biClrUsed, 2u);
  EXPECT_EQ(image.Palette()[1].rgbRed, DistinctColours(2)[1].rgbRed);
  // The row is at 40 + 4 * 4 = 56. Stopping after the two colours in use would read the third
  // colour as pixels.
  EXPECT_EQ(PixelRowsOf(image), (Bytes{0xF0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// The header reader on its own.

TEST(ReadInfoHeader, ConvertsCompletesAndKeepsTheStoredSize) {
  // The expected values after `core` are what the reader must report, including fields that the
  // stored header leaves out or sets to zero.
  struct Case {
    const char* name;
    Bytes bytes;
    bool core;
    uint32_t size, clrUsed, sizeImage;
    int32_t width, height;
    uint16_t bits;
  };
  // The core header is reported as 40 bytes long, the others with their stored size. A missing
  // colour count becomes 2 to the power of the bit count, or 0 at 24 bits. A missing image size is
  // computed from padded rows: 300 pixels at 4 bits are 150 bytes, padded to 152. For height -3
  // the size uses 3 rows, 3 * 16 = 48, while the height keeps its sign. Stored values win even
  // when they do not fit the picture, as 99 and 7 show.
  const std::vector<Case> cases{
      {"core", CoreHeader(300, 2, 4), true, 40, 16, 2 * 152, 300, 2, 4},
      {"short", InfoHeader({.size = 16, .width = 5, .height = -3, .bitCount = 24}), false, 16, 0,
       3 * 16, 5, -3, 24},
      {"info", InfoHeader({.width = 2, .height = 2, .bitCount = 8, .sizeImage = 99, .clrUsed = 7}),
       false, 40, 7, 99, 2, 2, 8},
      {"v5", InfoHeader({.size = 124, .width = 1, .height = 1, .bitCount = 1}), false, 124, 2, 4, 1,
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilePtr file = OpenStream(c.bytes);
    BITMAPINFOHEADER header;
    // Starts as the opposite of the expected answer, so the test fails if the reader leaves the
    // flag alone.
    bool core = !c.core;
    ASSERT_TRUE(DibImageBMP::ReadInfoHeader(file.get(), &header, &core));
    EXPECT_EQ(core, c.core);
    EXPECT_EQ(header.biSize, c.size);
    EXPECT_EQ(header.biWidth, c.width);
    EXPECT_EQ(header.biHeight, c.height);
    EXPECT_EQ(header.biBitCount, c.bits);
    EXPECT_EQ(header.biClrUsed, c.clrUsed);
    EXPECT_EQ(header.biSizeImage, c.sizeImage);
  }
}

TEST(ReadInfoHeader, FailsWhenTheHeaderItselfIsCut) {
  // An empty file, a size field cut after two of its four bytes, and an info and a core header
  // that each lack their last byte.
  const std::vector<Bytes> cuts{
      {}, {40, 0}, Prefix(InfoHeader({}), 39), Prefix(CoreHeader(1, 1, 8), 11)};
  for (const Bytes& cut : cuts) {
    FilePtr file = OpenStream(cut);
    BITMAPINFOHEADER header;
    bool core = false;
    EXPECT_FALSE(DibImageBMP::ReadInfoHeader(file.get(), &header, &core)) << cut.size() << " bytes";
  }
}

// The size from the headers alone, only where the file's bytes hold every
// stored row: a header may claim any size, and the size is taken ahead of
// decoding to map the memory the picture will need.
TEST(ReadPictureSize, TakesTheHeadersWordOnlyWhereTheBytesBoundIt) {
  const Bytes rows = PaddedRows({Bytes(9, 1), Bytes(9, 2)});
  // The file has 14 + 40 + 2 * 12 = 78 bytes, so the "cut short" case below, with 8 bytes fewer,
  // lacks part of its second row. The negative height must be reported as 2 rows.
  const Bytes stored = Assemble({.header = InfoHeader({.width = 3, .height = -2}), .pixels = rows});
  const Bytes rle = Assemble(
      {.header = InfoHeader(
           {.width = 3000, .height = 3000, .bitCount = 8, .compression = BI_RLE8, .clrUsed = 2}),
       .palette = QuadPalette(DistinctColours(2)),
       .pixels = RleCodes().EndOfBitmap().bytes()});
  // Decoding first shows that the run-length file is valid, so the refusal below is due to its
  // compression alone: a few bytes may stand for 3000 x 3000 pixels, and the file's length says
  // nothing about the size.
  DibImage decoded(kFileTypeBmp);
  ASSERT_TRUE(DecodeBytes(rle, decoded)) << decoded.lastError;
  struct Case {
    const char* name;
    Bytes bytes;
    bool known;
  };
  // The case without a file header has all its rows and is still answered with false.
  const std::vector<Case> cases = {
      {"stored rows", stored, true},
      {"cut short", Prefix(stored, stored.size() - 8), false},
      {"a huge claim in a short file",
       Assemble({.header = InfoHeader({.width = 60000, .height = 60000}), .pixels = rows}), false},
      {"no file header",
       Assemble({.withFileHeader = false,
                 .header = InfoHeader({.width = 3, .height = 2}),
                 .pixels = rows}),
       false},
      {"run-length encoded", rle, false},
      {"not a bitmap", Bytes(64, 0xFF), false},
  };
  for (const Case& c : cases) {
    // The function takes a path and not a stream, so each case is written to disk, over the same
    // name. Closing the file before the call makes sure that the buffered bytes have arrived.
    const std::string path = testing::TempDir() + "/read_picture_size.bmp";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
    std::fclose(file);
    // Starting values that no case expects, so a call that returns true without setting them is
    // noticed.
    int32_t width = -1, height = -1;
    EXPECT_EQ(DibImageBMP::ReadPictureSize(path.c_str(), &width, &height), c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(width, 3);
      EXPECT_EQ(height, 2) << "rows, whichever way they are stored";
    }
    std::remove(path.c_str());
  }
  int32_t width = 0, height = 0;
  // A file that cannot be opened gives the same plain false as one whose size cannot be relied on.
  EXPECT_FALSE(DibImageBMP::ReadPictureSize("/nonexistent/picture.bmp", &width, &height));
}

}  // namespace
