/*
 * Checks the raw image record and its conversions to and from bitmaps. A record stores samples
 * column by column from the top left, red first, without padding, while a bitmap stores padded
 * rows from the bottom up, blue first. Each conversion therefore transposes, flips and, for 24
 * bits, reverses the channels. Small images pin down that mapping by hand, and round trips over
 * larger sizes then confirm that nothing is lost.
 */
#include "image/raw_image.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "image/dib_image.h"

using namespace highlights;

namespace {

// Records have to go back through ReleaseRawImage, not delete. unique_ptr does not call its
// deleter for a null pointer, so the result of a refused conversion can be held in a RawPtr as
// well.
struct RawDeleter {
  void operator()(RawImage* raw) const { ReleaseRawImage(raw); }
};
using RawPtr = std::unique_ptr<RawImage, RawDeleter>;

struct CreateCase {
  int32_t width, height, channels, depth;
  size_t expectedBytes;
};

void PrintTo(const CreateCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height << "x" << c.channels << " depth " << c.depth;
}

class CreateRawTable : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateRawTable, RecordsTheFieldsAndZeroesTheBlock) {
  const CreateCase& c = GetParam();
  RawPtr raw(CreateRawImage(c.width, c.height, c.channels, c.depth));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->headerSize, 12);
  EXPECT_EQ(raw->width, c.width);
  EXPECT_EQ(raw->height, c.height);
  EXPECT_EQ(raw->channels, c.channels);
  EXPECT_EQ(raw->depth, c.depth);
  // Holds for records with no samples too, such as 0x5: they still get a non-null data pointer.
  ASSERT_NE(raw->data, nullptr);
  for (size_t i = 0; i < c.expectedBytes; ++i) ASSERT_EQ(raw->data[i], 0);
}

// The depth selects the bytes per sample: the four samples of a 2x2 record take 32 bytes at depth
// 3, and the twelve of a three-channel one take 24 at depth 1. For depths 4 and -1 the expected
// count is 0, so only the recorded fields and the pointer are checked.
INSTANTIATE_TEST_SUITE_P(Records, CreateRawTable,
                         ::testing::Values(CreateCase{0, 5, 3, 0, 0}, CreateCase{2, 2, 1, 3, 32},
                                           CreateCase{2, 2, 1, 4, 0}, CreateCase{2, 2, 1, -1, 0},
                                           CreateCase{3, 2, 3, 0, 18}, CreateCase{2, 2, 3, 1, 24}));

TEST(CreateRawImage, RefusesNegativeAndUnrepresentableSizes) {
  EXPECT_EQ(CreateRawImage(-1, 5, 3, 0), nullptr);
  EXPECT_EQ(CreateRawImage(5, -1, 3, 0), nullptr);
  EXPECT_EQ(CreateRawImage(5, 5, -3, 0), nullptr);
  EXPECT_EQ(CreateRawImage(65536, 1, 1, 0), nullptr);      // beyond the 16-bit width
  EXPECT_EQ(CreateRawImage(65535, 65535, 3, 0), nullptr);  // byte count beyond 32 bits
  // Releasing null must do nothing.
  ReleaseRawImage(nullptr);
}

// A width x height 24-bit bitmap whose pixel (x, y), y from the top, has
// blue, green, red = (x, y, x + 10 * y + 1).
std::unique_ptr<DibImage> NumberedBitmap(int width, int height) {
  auto image = std::make_unique<DibImage>(width, height, 24, kFileTypeBmp);
  for (int y = 0; y < height; ++y) {
    // Memory row 0 is the bottom of the picture, so y = 0 goes to row height - 1.
    uint8_t* row = image->pixels + (height - 1 - y) * image->rowStride;
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(x);
      row[3 * x + 1] = static_cast<uint8_t>(y);
      // The casts wrap modulo 256 at the larger sizes used below. That does no harm there, as the
      // round trips compare bytes with bytes.
      row[3 * x + 2] = static_cast<uint8_t>(x + 10 * y + 1);
    }
  }
  return image;
}

TEST(DibToRawImage, ColumnMajorRedGreenBlueFromTheTopLeft) {
  auto image = NumberedBitmap(2, 3);
  RawPtr raw(DibToRawImage(image.get()));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->channels, 3);
  // Pixel (x, y) starts at sample (x * height + y) * 3. For (1, 2) that is (3 + 2) * 3 = 15, where
  // 22, 2, 1 stand for red, green and blue.
  const std::vector<uint8_t> expected = {1, 0, 0, 11, 1, 0, 21, 2, 0,   // column 0, top to bottom
                                         2, 0, 1, 12, 1, 1, 22, 2, 1};  // column 1
  EXPECT_EQ(std::vector<uint8_t>(raw->data, raw->data + 18), expected);
}

TEST(DibToRawImage, EightBitGivesIndicesOtherDepthsGiveZeros) {
  DibImage indexed(2, 2, 8, kFileTypeBmp);
  indexed.FillGrayPalette();
  indexed.pixels[0] = 5;                      // bottom-left
  indexed.pixels[indexed.rowStride + 1] = 9;  // top-right
  RawPtr raw(DibToRawImage(&indexed));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->channels, 1);
  // Column 0 comes first, top then bottom: 0, 5; then column 1: 9, 0.
  EXPECT_EQ(std::vector<uint8_t>(raw->data, raw->data + 4), (std::vector<uint8_t>{0, 5, 9, 0}));

  for (int bits : {1, 4}) {
    DibImage packed(3, 2, bits, kFileTypeBmp);
    // Every pixel bit is set, so the zeros below show that packed pixels are not copied, although
    // a three-channel record of the right size is still returned.
    std::fill(packed.pixels, packed.pixels + packed.header.biSizeImage, 0xFF);
    RawPtr zeros(DibToRawImage(&packed));
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(zeros->channels, 3);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(zeros->data[i], 0);
  }
}

TEST(DibToRawImage, NullForNoImageOrNoBlock) {
  EXPECT_EQ(DibToRawImage(nullptr), nullptr);
  DibImage empty(kFileTypeBmp);
  EXPECT_EQ(DibToRawImage(&empty), nullptr);
}

TEST(RawImageToDib, OneChannelBecomesGreyEightBit) {
  RawPtr raw(CreateRawImage(3, 2, 1, 0));
  for (int i = 0; i < 6; ++i) raw->data[i] = static_cast<uint8_t>(200 + i);
  std::unique_ptr<DibImage> image(RawImageToDib(raw.get()));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->header.biBitCount, 8);
  // The new bitmap gets a grey ramp as its palette, so a sample of 200 used as an index also
  // displays as grey 200.
  EXPECT_EQ(image->Palette()[200].rgbBlue, 200);
  EXPECT_EQ(image->Palette()[200].rgbRed, 200);
  // Sample x * height + y lands in byte x of memory row height - 1 - y.
  const uint8_t* top = image->pixels + image->rowStride;
  const uint8_t* bottom = image->pixels;
  EXPECT_EQ(top[0], 200);
  EXPECT_EQ(bottom[0], 201);
  EXPECT_EQ(top[2], 204);
  EXPECT_EQ(bottom[2], 205);
  EXPECT_EQ(top[3], 0);  // row padding stays zero
}

TEST(RawImageToDib, TwoChannelsGiveAnUnwrittenTwentyFourBitImage) {
  RawPtr raw(CreateRawImage(2, 2, 2, 0));
  // Nonzero samples, so the zeros expected below prove that none of them reached the bitmap.
  std::fill(raw->data, raw->data + 8, 0x55);
  std::unique_ptr<DibImage> image(RawImageToDib(raw.get()));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->header.biBitCount, 24);
  for (uint32_t i = 0; i < image->header.biSizeImage; ++i) EXPECT_EQ(image->pixels[i], 0);
}

TEST(RawImageToDib, NullForNoRecord) { EXPECT_EQ(RawImageToDib(nullptr), nullptr); }

// Sizes that straddle the conversions' tiles, including single rows and
// columns, so every edge of the tiling is crossed.
TEST(RawImageConversions, RoundTripsAreExact) {
  // A fixed seed makes a failure repeat with the same samples.
  std::mt19937 random(12345);
  const int sizes[][2] = {{1, 1}, {1, 300}, {300, 1}, {33, 129}, {64, 128}, {97, 257}};
  for (const auto& size : sizes) {
    const int width = size[0], height = size[1];
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    for (int channels : {1, 3}) {
      RawPtr raw(CreateRawImage(width, height, channels, 0));
      // Widened before multiplying, so the product is formed in size_t rather than int.
      const size_t count = static_cast<size_t>(width) * height * channels;
      for (size_t i = 0; i < count; ++i) raw->data[i] = static_cast<uint8_t>(random());
      std::unique_ptr<DibImage> image(RawImageToDib(raw.get()));
      ASSERT_NE(image, nullptr);
      RawPtr back(DibToRawImage(image.get()));
      ASSERT_NE(back, nullptr);
      // One channel goes through an 8-bit bitmap and three through a 24-bit one, which is how the
      // channel count survives the trip.
      ASSERT_EQ(back->channels, channels);
      ASSERT_EQ(std::vector<uint8_t>(back->data, back->data + count),
                std::vector<uint8_t>(raw->data, raw->data + count));
    }
    // And from the bitmap side: the numbered bitmap survives both ways.
    auto bitmap = NumberedBitmap(width, height);
    RawPtr viaRaw(DibToRawImage(bitmap.get()));
    std::unique_ptr<DibImage> again(RawImageToDib(viaRaw.get()));
    // A 24-bit image has no palette, so byte 40 is the first pixel byte. The comparison covers row
    // padding too, which stays zero on both sides because NumberedBitmap writes only pixel bytes.
    ASSERT_EQ(std::vector<uint8_t>(again->dib + 40, again->dib + again->DibSize()),
              std::vector<uint8_t>(bitmap->dib + 40, bitmap->dib + bitmap->DibSize()));
  }
}

}  // namespace
