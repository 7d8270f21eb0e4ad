// The size probe: width and height from each format's headers, from bytes
// and from files (where a JPEG's frame header may lie past the first bytes
// read and a TIFF's directory at the end), and cut or damaged headers
// refused without a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "image/dib_image.h"
#include "tests/formats/formats_test_support.h"
#include "tests/support/test_support.h"

using namespace highlights;

namespace {

using namespace formats_test;
using namespace formats_fixture;

Bytes BmpBytes(uint32_t width, uint32_t height) {
  DibImage image(static_cast<int32_t>(width), static_cast<int32_t>(height), 24, kFileTypeBmp);
  std::FILE* file = std::tmpfile();
  EXPECT_TRUE(fmt::WriteImage(image, fmt::Format::kBmp, file).ok());
  Bytes bytes(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return bytes;
}

// A BMP stored top row first: its height, at offset 22, negative.
Bytes TopDownBmp(uint32_t width, uint32_t height) {
  Bytes bmp = BmpBytes(width, height);
  const uint32_t negative = 0u - height;
  for (int i = 0; i < 4; ++i) bmp[22 + i] = static_cast<uint8_t>(negative >> (8 * i));
  return bmp;
}

// A profile this large puts the JPEG's frame header past the first
// 256 KiB the file probe reads, and one past a megabyte beyond its limit.
Bytes LargeProfile(size_t bytes) {
  Bytes profile = SampleProfile();
  profile.resize(bytes, 0x5A);
  return profile;
}

struct SizeCase {
  const char* name;
  std::function<Bytes()> make;
  uint32_t width;
  uint32_t height;
  // Where the size lies at a fixed place, the bytes up to its end: 12 into
  // a BMP's info header, 29 into a PNG (its header chunk's checksum is not
  // needed), 25 into a lossless WebP, 30 into a lossy or extended one, 7
  // into this JPEG XL codestream. 0 for JPEG, TIFF, HEIF and JPEG XL
  // containers, whose headers may lie further on (at least 12 bytes in).
  size_t headerBytes = 0;
};

// Named in test output by its name rather than by its bytes.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

// Sizes that are neither square nor the same both ways round, so that a
// width read for a height shows.
const SizeCase kSizeCases[] = {
    {"BMP", [] { return BmpBytes(37, 23); }, 37, 23, 26},
    {"BMPTopDown", [] { return TopDownBmp(37, 23); }, 37, 23, 26},
    {"BMPWithoutFileHeader",
     [] {
       Bytes bmp = BmpBytes(37, 23);
       bmp.erase(bmp.begin(), bmp.begin() + 14);
       return bmp;
     },
     37, 23, 12},
    {"PNG", [] { return PngBytes(Noise(37, 23, 3, 8)); }, 37, 23, 29},
    {"PNGInterlaced16Bit", [] { return PngBytes(Noise(23, 37, 4, 16), {.interlaced = true}); }, 23,
     37, 29},
    {"JPEG", [] { return JpegBytes(Noise(37, 23, 3, 8)); }, 37, 23},
    {"JPEGGrey", [] { return JpegBytes(Noise(23, 37, 1, 8)); }, 23, 37},
    // Stored 37 x 23 and shown turned: the pixel count is the stored one's.
    {"JPEGTurnedByExif", [] { return JpegBytes(Noise(37, 23, 3, 8), {.exifOrientation = 6}); }, 37,
     23},
    {"JPEGAfterLargeMarkers",
     [] { return JpegBytes(Noise(37, 23, 3, 8), {.profile = LargeProfile(300 << 10)}); }, 37, 23},
    {"TIFF", [] { return TiffBytes(Noise(37, 23, 3, 8)); }, 37, 23},
    {"TIFFTiledPlanes",
     [] { return TiffBytes(Noise(23, 37, 4, 16), {.tiled = true, .separatePlanes = true}); }, 23,
     37},
    // The writer puts the directory after the strips, here past 64 KiB.
    {"TIFFDirectoryAfterLargeStrips", [] { return TiffBytes(Noise(200, 150, 3, 8)); }, 200, 150},
    {"WebPLossless", [] { return WebpBytes(Noise(37, 23, 3, 8)); }, 37, 23, 25},
    {"WebPLossy", [] { return WebpBytes(Noise(37, 23, 3, 8), {.lossless = false}); }, 37, 23, 30},
    {"WebPExtendedWithProfile",
     [] { return WebpBytes(Noise(23, 37, 4, 8), {.profile = SampleProfile()}); }, 23, 37, 30},
    {"HEIC", [] { return HeifBytes(Noise(37, 23, 3, 8)); }, 37, 23},
    {"AVIFWithAlpha", [] { return HeifBytes(Noise(23, 37, 4, 8), {.avif = true}); }, 23, 37},
    // Its picture's boxes run past the first 64 KiB (the profile is among them).
    {"HEICAfterLargeProfile",
     [] { return HeifBytes(Noise(37, 23, 3, 8), {.profile = LargeProfile(300 << 10)}); }, 37, 23},
    // The codestream's signature and its basic information: 7 bytes here.
    {"JPEGXLCodestream", [] { return JxlBytes(Noise(37, 23, 3, 8)); }, 37, 23, 7},
    {"JPEGXLContainer",
     [] { return JxlBytes(Noise(23, 37, 1, 8), {.exif = CameraExif(1, 23, 37)}); }, 23, 37},
};

class ProbeSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ProbeSize, FromBytesAndFromTheFile) {
  const SizeCase& c = GetParam();
  const Bytes bytes = c.make();
  const std::optional<fmt::PictureSize> fromBytes = fmt::ReadPictureSize(bytes);
  ASSERT_TRUE(fromBytes.has_value());
  EXPECT_EQ(fromBytes->width, c.width);
  EXPECT_EQ(fromBytes->height, c.height);

  test_support::TempDir dir;
  const std::string path = dir.File("picture");  // the format is known by its bytes alone
  test_support::WriteFileBytes(path, bytes);
  const std::optional<fmt::PictureSize> fromFile = fmt::ReadPictureSize(path.c_str());
  ASSERT_TRUE(fromFile.has_value());
  EXPECT_EQ(fromFile->width, c.width);
  EXPECT_EQ(fromFile->height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Formats, ProbeSize, testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every cut of a file's start reads without a crash and gives nothing or
// the whole picture's size, never another one; a cut that keeps the
// fixed-place header whole gives the size, a shorter one nothing.
TEST(ProbeSize, CutHeadersGiveNothingOrTheWholeSize) {
  for (const SizeCase& c : kSizeCases) {
    const Bytes bytes = c.make();
    for (size_t length = 0; length < std::min<size_t>(bytes.size(), 2048); ++length) {
      const std::optional<fmt::PictureSize> size = fmt::ReadPictureSize({bytes.data(), length});
      const std::string where = std::string(c.name) + " cut at " + std::to_string(length);
      if (length < (c.headerBytes != 0 ? c.headerBytes : 12)) {
        EXPECT_FALSE(size.has_value()) << where;
      } else if (size) {
        EXPECT_TRUE(size->width == c.width && size->height == c.height)
            << where << ": " << size->width << "x" << size->height;
      } else {
        EXPECT_EQ(c.headerBytes, 0u) << where << ": no size";
      }
    }
  }
}

void StoreBE32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
void StoreLE32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The offset of the JPEG's baseline frame header's height.
size_t JpegFrameHeight(const Bytes& jpeg) {
  for (size_t at = 2; at + 9 < jpeg.size(); ++at)
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) return at + 5;
  ADD_FAILURE() << "no frame header";
  return 0;
}

struct DamageCase {
  const char* name;
  std::function<Bytes()> make;
};

// The PNG header chunk's data starts at 16 (width, height, bit depth at
// 24), its checksum at 29.
const DamageCase kDamageCases[] = {
    {"PNGBitDepthSeven",
     [] {
       Bytes png = PngBytes(Noise(37, 23, 3, 8));
       png[24] = 7;
       StoreBE32(png, 29, PngCrc({png.data() + 12, 17}));
       return png;
     }},
    {"PNGWidthZero",
     [] {
       Bytes png = PngBytes(Noise(37, 23, 3, 8));
       StoreBE32(png, 16, 0);
       StoreBE32(png, 29, PngCrc({png.data() + 12, 17}));
       return png;
     }},
    {"JPEGHeightZero",
     [] {
       Bytes jpeg = JpegBytes(Noise(37, 23, 3, 8));
       const size_t height = JpegFrameHeight(jpeg);
       jpeg[height] = jpeg[height + 1] = 0;
       return jpeg;
     }},
    {"JPEGWithoutFrameHeader",
     [] {
       Bytes jpeg = JpegBytes(Noise(37, 23, 3, 8));
       jpeg[JpegFrameHeight(jpeg) - 3] = 0xFE;  // the frame header made a comment
       return jpeg;
     }},
    {"TIFFDirectoryPastTheEnd",
     [] {
       Bytes tiff = TiffBytes(Noise(37, 23, 3, 8));
       StoreLE32(tiff, 4, static_cast<uint32_t>(tiff.size() + 100));
       return tiff;
     }},
    {"WebPLosslessSignature",
     [] {
       Bytes webp = WebpBytes(Noise(37, 23, 3, 8));
       webp[20] ^= 0xFF;  // the byte that opens the lossless bitstream
       return webp;
     }},
    {"BMPNegativeWidth",
     [] {
       Bytes bmp = BmpBytes(37, 23);
       StoreLE32(bmp, 18, 0u - 37u);
       return bmp;
     }},
    {"TIFFWidthZero",
     [] {
       Bytes tiff = TiffBytes(Noise(37, 23, 3, 8));
       StoreLE32(tiff, TiffEntry(tiff, 256) + 8, 0);
       return tiff;
     }},
    {"BMPInfoHeaderTooSmall",
     [] {
       Bytes bmp = BmpBytes(37, 23);
       StoreLE32(bmp, 14, 8);
       return bmp;
     }},
    {"NoImageFormat", [] { return Bytes(64, 0xFF); }},
};

TEST(ProbeSize, DamagedHeadersGiveNothing) {
  test_support::TempDir dir;
  for (const DamageCase& c : kDamageCases) {
    const Bytes bytes = c.make();
    EXPECT_FALSE(fmt::ReadPictureSize(bytes).has_value()) << c.name;
    test_support::WriteFileBytes(dir.File(c.name), bytes);
    EXPECT_FALSE(fmt::ReadPictureSize(dir.File(c.name).c_str()).has_value()) << c.name;
  }
  EXPECT_FALSE(fmt::ReadPictureSize(dir.File("missing").c_str()).has_value());
  EXPECT_FALSE(fmt::ReadPictureSize(static_cast<const char*>(nullptr)).has_value());
}

// A file's JPEG markers are read a megabyte at most: a frame header past
// that, or one a cut file never reaches, gives nothing (bytes in memory
// have no such limit: they are all there).
TEST(ProbeSize, JpegFileMarkersAreReadToTheirLimit) {
  test_support::TempDir dir;
  const Bytes past = JpegBytes(Noise(37, 23, 3, 8), {.profile = LargeProfile(1100 << 10)});
  test_support::WriteFileBytes(dir.File("past.jpg"), past);
  EXPECT_FALSE(fmt::ReadPictureSize(dir.File("past.jpg").c_str()).has_value());
  EXPECT_TRUE(fmt::ReadPictureSize(past).has_value());

  Bytes cut = JpegBytes(Noise(37, 23, 3, 8), {.profile = LargeProfile(300 << 10)});
  cut.resize(200 << 10);
  test_support::WriteFileBytes(dir.File("cut.jpg"), cut);
  EXPECT_FALSE(fmt::ReadPictureSize(dir.File("cut.jpg").c_str()).has_value());
}

}  // namespace
