// Encoding: the layout of written files, round trips through the decoder,
// and failed writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/dib_image.h"
#include "tests/support/bmp_fixture.h"

using namespace highlights;

namespace {

using namespace bmp_fixture;

// Images are written through EncodeToBytes or Encode, then either compared byte for byte with an
// expected file or decoded again and compared block with block. The expected sizes add up a
// 14-byte file header, a 40-byte info header, four bytes per palette entry and rows padded to a
// multiple of four bytes. Failed writes are judged by the return value and lastError together.
TEST(BmpEncode, TwentyFourBitFileIsFileHeaderThenTheBlock) {
  DibImage image(3, 2, 24, kFileTypeBmp);
  // The values 1 to 24 also land in the row padding: 3 pixels take 9 bytes, padded to 12, and two
  // rows make 24. Padding that was dropped or cleared on the way out would show up in the
  // comparison.
  for (uint32_t i = 0; i < image.header.biSizeImage; ++i)
    image.pixels[i] = static_cast<uint8_t>(i + 1);
  const Bytes file = EncodeToBytes(image);
  ASSERT_EQ(file.size(), 78u);
  Bytes expected = FileHeader(78, 54);
  Append(expected, BlockOf(image));
  EXPECT_EQ(file, expected);
  const BITMAPINFOHEADER info = LoadInfoHeader(file.data() + 14);
  EXPECT_EQ(info.biSize, 40u);
  EXPECT_EQ(info.biSizeImage, 24u);
  EXPECT_EQ(info.biBitCount, 24);
  EXPECT_EQ(info.biCompression, BI_RGB);
}

TEST(BmpEncode, GreyEightBitFileCarriesAllTwoHundredFiftySixEntries) {
  DibImage image(3, 2, 8, kFileTypeBmp);
  image.FillGrayPalette();
  const Bytes file = EncodeToBytes(image);
  // The pixels start at 14 + 40 + 256 * 4 = 1078, and two rows of 3 bytes padded to 4 add 8. This
  // has to be an ASSERT, because the lines below index into the file.
  ASSERT_EQ(file.size(), 1086u);
  EXPECT_EQ(LoadLE32(file.data() + 2), 1086u);   // bfSize
  EXPECT_EQ(LoadLE32(file.data() + 10), 1078u);  // bfOffBits
  EXPECT_EQ(LoadInfoHeader(file.data() + 14).biClrUsed, 256u);
  EXPECT_EQ(file[14 + 40 + 4 * 200], 200);  // blue of entry 200
}

struct RoundTripCase {
  uint16_t bits;
  int32_t width, height;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.bits << " bits, " << c.width << " x " << c.height;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Palette (reserved bytes included), pixels and row padding all filled with
// arbitrary bytes: whatever the block holds comes back.
TEST_P(RoundTrip, DecodingTheEncodedFileGivesTheSameBlock) {
  const RoundTripCase& c = GetParam();
  DibImage image(c.width, c.height, c.bits, kFileTypeBmp);
  ASSERT_NE(image.pixels, nullptr);
  uint32_t state = 2024u + c.bits;
  // Starting at 40 leaves the info header intact; overwriting it would change the very dimensions
  // and depth that the decoder needs.
  for (uint32_t i = 40; i < image.DibSize(); ++i) {
    // The unsigned arithmetic wraps by definition, so each depth gets the same bytes on every run.
    // The top byte is used because the low bits of such a generator repeat after short periods.
    state = state * 1103515245u + 12345u;
    image.dib[i] = static_cast<uint8_t>(state >> 24);
  }
  const Bytes file = EncodeToBytes(image);
  ASSERT_EQ(file.size(), 14u + image.DibSize());
  DibImage decoded(kFileTypeBmp);
  ASSERT_TRUE(DecodeBytes(file, decoded)) << decoded.lastError;
  EXPECT_EQ(decoded.header.biWidth, c.width);
  EXPECT_EQ(decoded.header.biHeight, c.height);
  EXPECT_EQ(decoded.header.biBitCount, c.bits);
  EXPECT_EQ(BlockOf(decoded), BlockOf(image));
}

// The widths exercise padding: 33 pixels at 1 bit need 5 bytes and are stored in 8, and 7 pixels
// at 24 bits need 21 and are stored in 24. The last two cases have no pixel bytes at all, so 24
// bits with width 0 gives a file of just 54 bytes.
INSTANTIATE_TEST_SUITE_P(Depths, RoundTrip,
                         ::testing::Values(RoundTripCase{1, 1, 1}, RoundTripCase{1, 33, 3},
                                           RoundTripCase{4, 3, 2}, RoundTripCase{4, 9, 5},
                                           RoundTripCase{8, 1, 1}, RoundTripCase{8, 5, 3},
                                           RoundTripCase{24, 3, 2}, RoundTripCase{24, 7, 4},
                                           RoundTripCase{24, 0, 3}, RoundTripCase{8, 6, 0}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                           return "Bits" + std::to_string(info.param.bits) + "_" +
                                  std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

TEST(BmpEncode, WritesAndReadsAtTheStreamsPosition) {
  DibImage image(2, 2, 4, kFileTypeBmp);
  image.FillGrayPalette();
  image.pixels[0] = 0x1F;
  FilePtr file(std::tmpfile());
  ASSERT_EQ(std::fwrite("prefix!", 1, 7, file.get()), 7u);
  ASSERT_TRUE(image.Encode(file.get(), kFileTypeBmp));
  // C requires a repositioning call between writing and reading the same stream. Seeking to 7
  // rather than 0 means the pixel offset in the file header must be counted from where the bitmap
  // starts, not from the start of the stream.
  ASSERT_EQ(std::fseek(file.get(), 7, SEEK_SET), 0);
  DibImage decoded(kFileTypeBmp);
  ASSERT_TRUE(decoded.Decode(file.get(), kFileTypeBmp)) << decoded.lastError;
  EXPECT_EQ(BlockOf(decoded), BlockOf(image));
}

// A file decoded from any header form is written back with the standard
// 40-byte header, and reads back the same.
TEST(BmpEncode, ImagesFromLongHeadersAreWrittenWithTheStandardHeader) {
  BmpFile source{.header = InfoHeader({.size = 124, .width = 3, .height = 1, .bitCount = 8}),
                 .palette = QuadPalette(DistinctColours(256)),
                 .pixels = {1, 2, 3, 0}};
  DibImage image(kFileTypeBmp);
  ASSERT_TRUE(DecodeBytes(Assemble(source), image)) << image.lastError;
  const Bytes file = EncodeToBytes(image);
  ASSERT_EQ(file.size(), 14u + 40u + 1024u + 4u);
  EXPECT_EQ(LoadLE32(file.data() + 10), 1078u);
  EXPECT_EQ(LoadLE32(file.data() + 14), 40u);
  DibImage again(kFileTypeBmp);
  ASSERT_TRUE(DecodeBytes(file, again)) << again.lastError;
  EXPECT_EQ(BlockOf(again), BlockOf(image));
}

TEST(BmpEncode, AShortWriteIsAFailure) {
  DibImage image(4, 4, 24, kFileTypeBmp);
  // This stream must stay open until the fopen below, since the path names its descriptor. Opening
  // that path again gives a separate stream with its own read-only mode.
  FilePtr readOnly(std::tmpfile());
  // A stream opened for reading only takes no bytes at all.
  const std::string path = "/proc/self/fd/" + std::to_string(fileno(readOnly.get()));
  FilePtr file(std::fopen(path.c_str(), "rb"));
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(image.Encode(file.get(), kFileTypeBmp));
  EXPECT_STREQ(image.lastError, "Error writing BMP file");
  // Clearing the message keeps the next check from passing on the text left by the first failure.
  image.SetLastError("");
  EXPECT_FALSE(image.Encode(nullptr, kFileTypeBmp));
  EXPECT_STREQ(image.lastError, "Error writing BMP file");
}

TEST(BmpEncode, AnImageWithoutBlockIsNotWritten) {
  DibImage empty(kFileTypeBmp);
  FilePtr file(std::tmpfile());
  EXPECT_FALSE(empty.Encode(file.get(), kFileTypeBmp));
  EXPECT_STREQ(empty.lastError, "No image to encode");
  // A position of 0 shows that the missing block was noticed before even the file header went out.
  EXPECT_EQ(std::ftell(file.get()), 0);
}

}  // namespace
