// The writers: every format read back through the reader, grey specular
// layers, alpha and colour profile in the diffuse output, the extension
// table, and failures that say why.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "fuzz/memory_bmp.h"
#include "image/dib_image.h"
#include "image/formats/grey_profile.h"
#include "tests/formats/formats_test_support.h"

using namespace highlights;

namespace {

using namespace formats_test;
using fmt::Format;
using fmt::FormatError;

// A 24-bit bitmap of noise, or of the corner blocks.
std::unique_ptr<DibImage> ColourBitmap(const Picture& picture) {
  auto image = std::make_unique<DibImage>(static_cast<int32_t>(picture.width),
                                          static_cast<int32_t>(picture.height), 24, kFileTypeBmp);
  for (uint32_t y = 0; y < picture.height; ++y) {
    // Rows are stored bottom up, so picture row 0 goes to memory row height - 1, and rowStride
    // rather than 3 * width steps from row to row. Blue comes first within a pixel: channel c
    // lands at 3 * x + 2 - c, red (0) at byte 2 and blue (2) at byte 0. A fourth channel is not
    // copied; alpha travels separately, through AlphaOf.
    uint8_t* row = image->pixels + size_t{picture.height - 1 - y} * image->rowStride;
    for (uint32_t x = 0; x < picture.width; ++x)
      for (uint32_t c = 0; c < 3; ++c)
        row[3 * x + 2 - c] = static_cast<uint8_t>(picture.At(x, y, c));
  }
  return image;
}

// An 8-bit bitmap with a grey palette, as the specular layer is written.
std::unique_ptr<DibImage> GreyBitmap(const Picture& picture) {
  auto image = std::make_unique<DibImage>(static_cast<int32_t>(picture.width),
                                          static_cast<int32_t>(picture.height), 8, kFileTypeBmp);
  // The pixels below are palette indices, so the palette has to be grey for a sample's value to be
  // its level. WriteImage refuses an 8-bit image whose palette is not, as the refusal test further
  // down shows.
  image->FillGrayPalette();
  for (uint32_t y = 0; y < picture.height; ++y) {
    uint8_t* row = image->pixels + size_t{picture.height - 1 - y} * image->rowStride;
    for (uint32_t x = 0; x < picture.width; ++x) row[x] = static_cast<uint8_t>(picture.At(x, y, 0));
  }
  return image;
}

// Goes through a temporary file because WriteImage takes a stdio stream. A failed write is
// recorded without ending the test, and whatever bytes were written are still returned.
Bytes Write(DibImage& image, Format format, const fmt::EncodeSettings& settings = {}) {
  std::FILE* file = std::tmpfile();
  const fmt::FormatStatus status = fmt::WriteImage(image, format, file, settings);
  EXPECT_TRUE(status.ok()) << fmt::FormatName(format) << ": " << status.Describe();
  // The stream position is taken as the file's length, so this relies on WriteImage leaving the
  // stream at the end of its output, even for a format whose writer seeks back to fill in offsets.
  Bytes bytes(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return bytes;
}

// Gives one byte per pixel, top row first and without padding, the order in which ExpectShows
// indexes decoded alpha. The picture must have four channels, since channel 3 is read.
std::vector<uint8_t> AlphaOf(const Picture& rgba) {
  std::vector<uint8_t> alpha;
  for (uint32_t y = 0; y < rgba.height; ++y)
    for (uint32_t x = 0; x < rgba.width; ++x)
      alpha.push_back(static_cast<uint8_t>(rgba.At(x, y, 3)));
  return alpha;
}

// What counts is the text after the last dot of the last path component, and a name must stand
// before that dot. So "dir.x/A.PNG" is a PNG, while "dir.png/name" (the dot is in the directory),
// ".png" (nothing before the dot) and "a.png." (nothing after it) name no format.
TEST(FormatNames, ExtensionsNameTheFormatInAnyCase) {
  const struct {
    const char* path;
    std::optional<Format> format;
  } cases[] = {
      {"a.bmp", Format::kBmp},        {"dir.x/A.PNG", Format::kPng}, {"a.tif", Format::kTiff},
      {"a.TIFF", Format::kTiff},      {"a.jpg", Format::kJpeg},      {"a.JpEg", Format::kJpeg},
      {"a.webp", Format::kWebp},      {"a.gif", std::nullopt},       {"bmp", std::nullopt},
      {"dir.png/name", std::nullopt}, {".png", std::nullopt},        {"a.png.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt::FormatForPath(c.path), c.format) << c.path;
  // Unlike FormatForPath, this takes a bare format name, without a dot.
  EXPECT_EQ(fmt::FormatForName("JPEG"), Format::kJpeg);
  EXPECT_EQ(fmt::FormatForName("tiff"), Format::kTiff);
  EXPECT_EQ(fmt::FormatForName("gif"), std::nullopt);
}

// The tolerance does more than bound the error: 0 also selects the noise picture and an exact
// comparison, and tells lossless WebP from lossy, which share one Format value.
struct WriteCase {
  Format format;
  int quality;
  int tolerance;  // 0 for lossless
};

class EveryFormat : public testing::TestWithParam<WriteCase> {};

// WebP is instantiated twice, and GoogleTest needs unique names within a suite, so the suffix
// keeps the two apart.
std::string FormatCaseName(const testing::TestParamInfo<WriteCase>& info) {
  return std::string(fmt::FormatName(info.param.format)) +
         (info.param.tolerance == 0 ? "_lossless" : "_lossy");
}

TEST_P(EveryFormat, ColourPictureReadsBackAsWritten) {
  const WriteCase& c = GetParam();
  // Noise shows any changed sample, and a width of 41 gives rows of 123 bytes, not a multiple of
  // four, so a mistake with row padding shows as well. Lossy coding would not keep noise within a
  // small tolerance, so those cases get flat blocks of colour.
  const Picture picture =
      c.tolerance == 0 ? formats_fixture::Noise(41, 27, 3, 8) : formats_fixture::Corners(48, 32);
  auto image = ColourBitmap(picture);
  const fmt::DecodedImage back =
      fmt::ReadImageBytes(Write(*image, c.format, {.quality = c.quality}));
  EXPECT_EQ(back.format, c.format);
  if (c.tolerance == 0) {
    ExpectShows(back, picture);
    return;
  }
  // Lossy formats blur the edges between the blocks: their middles are compared.
  ASSERT_TRUE(back.status.ok()) << back.status.Describe();
  // The corner points lie four pixels in from two edges of the 48 x 32 picture: 43 = 47 - 4 and 27
  // = 31 - 4. The fifth point is the centre, expected to be mid grey.
  const struct {
    uint32_t x, y;
    Rgb colour;
  } middles[] = {{4, 4, formats_fixture::kTopLeft},
                 {43, 4, formats_fixture::kTopRight},
                 {4, 27, formats_fixture::kBottomLeft},
                 {43, 27, formats_fixture::kBottomRight},
                 {24, 16, Rgb{128, 128, 128}}};
  for (const auto& m : middles) {
    const Rgb got = PixelAt(*back.image, m.x, m.y);
    EXPECT_TRUE(Same(got, m.colour, c.tolerance)) << m.x << "," << m.y << ": " << Show(got);
  }
}

TEST_P(EveryFormat, SpecularLayerIsWrittenGrey) {
  const WriteCase& c = GetParam();
  Picture levels{48, 32, 1, 8, {}};
  // A ramp from left to right, the same in each row: column 0 holds 0 and column 47 holds 235, so
  // the values fit 8 bits. Its small steps of 5 suit the lossy formats as well.
  for (uint32_t i = 0; i < 48 * 32; ++i)
    levels.samples.push_back(static_cast<uint16_t>((i % 48) * 5));
  auto image = GreyBitmap(levels);
  const Bytes file = Write(*image, c.format, {.quality = c.quality});
  const fmt::DecodedImage back = fmt::ReadImageBytes(file);
  // ExpectShows cannot be used here: PixelAt reads three bytes per pixel, and this result has one.
  // The bitmap's memory is compared as a whole instead.
  if (c.format == Format::kBmp) {  // read back as the 8-bit bitmap it is
    ASSERT_EQ(back.image->header.biBitCount, 8);
    EXPECT_EQ(std::memcmp(back.image->dib, image->dib, image->DibSize()), 0);
    return;
  }
  // The lossy cases use a bound of 6 here, not their own tolerance, which is meant for the colour
  // blocks.
  ExpectShows(back, levels, c.tolerance == 0 ? 0 : 6);
  if (c.format != Format::kWebp) {  // WebP has no grey form
    // The decoded picture has three channels either way, so this note is what tells that the file
    // itself held a single one.
    EXPECT_TRUE(back.HasNote(fmt::Note::kGreyToRgb)) << "the file is not grey";
  }
}

TEST_P(EveryFormat, AlphaAndProfileGoWhereTheFormatHasRoomForThem) {
  const WriteCase& c = GetParam();
  const Picture rgba = formats_fixture::Noise(20, 10, 4, 8);
  auto image = ColourBitmap(rgba);
  const std::vector<uint8_t> alpha = AlphaOf(rgba);
  const Bytes profile = formats_fixture::SampleProfile();
  const fmt::DecodedImage back = fmt::ReadImageBytes(
      Write(*image, c.format, {.quality = c.quality, .alpha = alpha, .iccProfile = profile}));
  ASSERT_TRUE(back.status.ok()) << back.status.Describe();
  // Lossy WebP counts as having no alpha here, yet the second branch below leaves it out too, so
  // its alpha is not checked at all. BMP and JPEG must give none back.
  const bool hasAlpha = c.format == Format::kPng || c.format == Format::kTiff ||
                        (c.format == Format::kWebp && c.tolerance == 0);
  if (hasAlpha) {
    EXPECT_EQ(back.alpha, alpha);
  } else if (c.format != Format::kWebp) {
    EXPECT_TRUE(back.alpha.empty());
  }
  EXPECT_EQ(back.iccProfile, c.format == Format::kBmp ? Bytes{} : profile);
}

// EXIF and XMP go into both outputs, colour and grey, in every format but
// BMP: the camera, the date, the exposure and the GPS position survive
// each format's way of keeping them.
TEST_P(EveryFormat, ExifAndXmpGoWhereTheFormatHasRoomForThem) {
  const WriteCase& c = GetParam();
  const Bytes exif = formats_fixture::CameraExif(1, 24, 16);
  const Bytes xmp = formats_fixture::SampleXmp();
  auto colour = ColourBitmap(formats_fixture::Noise(24, 16, 3, 8));
  auto grey = GreyBitmap(formats_fixture::Noise(24, 16, 1, 8));
  for (DibImage* image : {colour.get(), grey.get()}) {
    // The bit count, 24 or 8, tells in a failure message which of the two bitmaps was being
    // written.
    SCOPED_TRACE(image->header.biBitCount);
    const fmt::DecodedImage back = fmt::ReadImageBytes(
        Write(*image, c.format, {.quality = c.quality, .exif = exif, .xmp = xmp}));
    ASSERT_TRUE(back.status.ok()) << back.status.Describe();
    const bool hasExif = c.format != Format::kBmp;
    const formats_fixture::ExifFacts facts = formats_fixture::ReadExif(back.exif);
    // For BMP the expected facts are default ones, so reading an empty EXIF block must give
    // exactly those.
    formats_fixture::ExifFacts want =
        hasExif ? formats_fixture::CameraFacts(24, 16) : formats_fixture::ExifFacts{};
    // libtiff keeps a rational as a float: within its precision.
    EXPECT_NEAR(facts.exposure, want.exposure, c.format == Format::kTiff ? 1e-9 : 0);
    // The exposure has been checked with its own tolerance above; copying it over lets the
    // comparison below hold the remaining facts to exact equality.
    want.exposure = facts.exposure;
    EXPECT_EQ(facts, want);
    EXPECT_EQ(back.xmp, c.format == Format::kBmp ? Bytes{} : xmp);
  }
}

// PNG stores its integers most significant byte first. Each shifted byte is widened to uint32_t
// beforehand, since a byte promoted to int and shifted by 24 could run into the sign bit.
uint32_t LoadBE32(const Bytes& bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

// The chunks as libspng itself finds them: the EXIF block byte for byte,
// the XMP packet in the iTXt chunk of its keyword.
TEST(PngWrite, MetadataChunksAreTheOnesLibspngReads) {
  const Bytes exif = formats_fixture::CameraExif(1, 24, 16);
  const Bytes xmp = formats_fixture::SampleXmp();
  auto image = ColourBitmap(formats_fixture::Noise(24, 16, 3, 8));
  Bytes file = Write(*image, Format::kPng, {.exif = exif, .xmp = xmp});
  // The context reads from the buffer it is given without copying it, so the file's bytes must
  // stay unchanged until it is freed. The EXIF and text pointers it hands out are its own, which
  // is why they are compared before spng_ctx_free.
  spng_ctx* context = spng_ctx_new(0);
  ASSERT_EQ(spng_set_png_buffer(context, file.data(), file.size()), 0);
  spng_exif block{};
  ASSERT_EQ(spng_get_exif(context, &block), 0);
  EXPECT_EQ(Bytes(block.data, block.data + block.length), exif);
  spng_text text{};
  // On the way in this is the room in the array, one entry; on return it is the number of texts
  // found.
  uint32_t count = 1;
  ASSERT_EQ(spng_get_text(context, &text, &count), 0);
  EXPECT_STREQ(text.keyword, "XML:com.adobe.xmp");
  EXPECT_EQ(text.type, SPNG_ITXT);
  EXPECT_EQ(Bytes(text.text, text.text + text.length), xmp);
  spng_ctx_free(context);

  // A packet padded with zeros ends before them: the chunk's text holds none.
  Bytes padded = xmp;
  padded.resize(xmp.size() + 40, 0);
  file = Write(*image, Format::kPng, {.xmp = padded});
  const Bytes keyword = {'X', 'M', 'L', ':'};
  const auto chunkStart = std::search(file.begin(), file.end(), keyword.begin(), keyword.end());
  ASSERT_NE(chunkStart, file.end());
  // The keyword opens the chunk's data, and a PNG chunk puts a 4-byte length and a 4-byte type
  // before that, so the length lies 8 bytes back.
  const size_t chunkLength = LoadBE32(file, static_cast<size_t>(chunkStart - file.begin()) - 8);
  // The sizeof counts the keyword's 17 characters and its ending zero, 18 bytes. The 4 more are
  // the compression flag, the compression method and the zeros that end an empty language tag and
  // an empty translated keyword. With the 40 padding bytes kept, the length would be 40 higher.
  EXPECT_EQ(chunkLength, sizeof "XML:com.adobe.xmp" + 4 + xmp.size());
  EXPECT_EQ(fmt::ReadImageBytes(file).xmp, xmp);
}

// The specular layer's profile: grey, with the colour profile's white and
// tone curve, so that each level shows as the equal red, green and blue
// would; a grey profile as it is; nothing for what is neither.
TEST(GreyProfile, GivesEachLevelTheColourProfilesNeutral) {
  const Bytes srgb = formats_fixture::SrgbProfile();
  const Bytes grey = fmt::GreyProfileFor(srgb);
  cmsHPROFILE colourProfile = cmsOpenProfileFromMem(srgb.data(), srgb.size());
  cmsHPROFILE greyProfile = cmsOpenProfileFromMem(grey.data(), grey.size());
  ASSERT_NE(greyProfile, nullptr);
  EXPECT_EQ(cmsGetColorSpace(greyProfile), cmsSigGrayData);
  // Both to the connection space: level v and (v, v, v) land on one colour.
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM fromGrey = cmsCreateTransform(greyProfile, TYPE_GRAY_8, lab, TYPE_Lab_DBL,
                                              INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHTRANSFORM fromColour = cmsCreateTransform(colourProfile, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                                INTENT_RELATIVE_COLORIMETRIC, 0);
  // Both ends of the scale and three levels between are compared, so a tone curve that agrees only
  // at black and white would show. With the relative intent a neutral has a and b near 0, whatever
  // the profile's white.
  for (const uint8_t level : {0, 30, 128, 200, 255}) {
    const uint8_t rgb[3] = {level, level, level};
    cmsCIELab fromLevel, fromRgb;
    cmsDoTransform(fromGrey, &level, &fromLevel, 1);
    cmsDoTransform(fromColour, rgb, &fromRgb, 1);
    EXPECT_NEAR(fromLevel.L, fromRgb.L, 0.5) << int(level);
    EXPECT_NEAR(fromLevel.a, 0.0, 0.5);
    EXPECT_NEAR(fromLevel.b, 0.0, 0.5);
  }
  cmsDeleteTransform(fromGrey);
  cmsDeleteTransform(fromColour);
  cmsCloseProfile(lab);
  cmsCloseProfile(colourProfile);
  cmsCloseProfile(greyProfile);
  // A profile that is grey already must come back byte for byte, not rebuilt.
  EXPECT_EQ(fmt::GreyProfileFor(grey), grey);
  // Made from a profile of another day, it carries that day, never the
  // clock's: the outputs of one input are the same bytes whenever made.
  Bytes dated = srgb;
  const uint8_t day[12] = {0x07, 0xD1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6};  // 2001-02-03 04:05:06
  // An ICC header keeps its creation date at bytes 24 to 35 as six 16-bit numbers, high byte
  // first: 0x07D1 is the year 2001.
  std::copy(std::begin(day), std::end(day), dated.begin() + 24);
  const Bytes greyOfThatDay = fmt::GreyProfileFor(dated);
  // Has to be fatal: the slice below would read past the end of a shorter or empty result.
  ASSERT_GE(greyOfThatDay.size(), 36u);
  EXPECT_EQ(Bytes(greyOfThatDay.begin() + 24, greyOfThatDay.begin() + 36),
            Bytes(std::begin(day), std::end(day)));
  EXPECT_TRUE(fmt::GreyProfileFor(formats_fixture::SampleProfile()).empty());
  EXPECT_TRUE(fmt::GreyProfileFor({}).empty());
}

// A JPEG segment holds at most 64 KiB: a larger block is left out, the
// picture written all the same.
TEST(JpegWrite, AnExifBlockLargerThanASegmentIsLeftOut) {
  Bytes exif = formats_fixture::CameraExif(1, 24, 16);
  // The zeros go after the block and leave its start as it was, so it is the length, 70000 against
  // a segment's limit of 65535, that keeps it out.
  exif.resize(70000, 0);
  auto image = ColourBitmap(formats_fixture::Noise(24, 16, 3, 8));
  const fmt::DecodedImage back = fmt::ReadImageBytes(Write(*image, Format::kJpeg, {.exif = exif}));
  ASSERT_TRUE(back.status.ok()) << back.status.Describe();
  EXPECT_TRUE(back.exif.empty());
}

// The values are the format, the quality and the tolerance. WebP at quality 100 is expected to be
// lossless, at 90 to stay within 12 per sample.
INSTANTIATE_TEST_SUITE_P(
    Formats, EveryFormat,
    testing::Values(WriteCase{Format::kBmp, 95, 0}, WriteCase{Format::kPng, 95, 0},
                    WriteCase{Format::kTiff, 95, 0}, WriteCase{Format::kWebp, 100, 0},
                    WriteCase{Format::kJpeg, 95, 8}, WriteCase{Format::kWebp, 90, 12}),
    FormatCaseName);

TEST(BmpWrite, GivesExactlyTheCodecsBytes) {
  // A width of 13 gives 39 bytes of pixels per row, which BMP pads to 40, so the comparison takes
  // in the padding too.
  auto image = ColourBitmap(formats_fixture::Noise(13, 5, 3, 8));
  EXPECT_EQ(Write(*image, Format::kBmp), EncodeToMemory(*image));
}

TEST(JpegWrite, QualityTradesSizeForFidelity) {
  // Noise compresses badly, which makes the difference in size between the two qualities plain.
  // Only the sizes are compared, not the pictures.
  auto image = ColourBitmap(formats_fixture::Noise(64, 64, 3, 8));
  EXPECT_LT(Write(*image, Format::kJpeg, {.quality = 30}).size(),
            Write(*image, Format::kJpeg, {.quality = 95}).size());
}

TEST(WriteRefusals, SayWhatCannotBeWritten) {
  const Picture picture = formats_fixture::Noise(8, 8, 3, 8);
  auto colour = ColourBitmap(picture);
  // Ten values for a picture of 64 pixels: alpha must have one for each pixel.
  const std::vector<uint8_t> shortAlpha(10, 255);
  std::FILE* file = std::tmpfile();
  EXPECT_EQ(fmt::WriteImage(*colour, Format::kPng, file, {.alpha = shortAlpha}).error,
            FormatError::kBadEncodeInput);

  auto tinted = GreyBitmap(formats_fixture::Noise(8, 8, 1, 8));
  // A single palette entry with unequal red, green and blue is enough for the refusal.
  tinted->Palette()[3].rgbRed = 1;
  const fmt::FormatStatus notGrey = fmt::WriteImage(*tinted, Format::kPng, file);
  EXPECT_EQ(notGrey.Describe(),
            "cannot write this image: an 8-bit image is written only when grey");

  // An image made from a file type alone has no picture to write.
  DibImage empty(kFileTypeBmp);
  EXPECT_EQ(fmt::WriteImage(empty, Format::kTiff, file).error, FormatError::kBadEncodeInput);
  std::fclose(file);
}

TEST(WriteRefusals, WebpSaysItsSizeLimit) {
  // One pixel over the limit in width; a height of 1 keeps the bitmap small, about 48 KiB.
  DibImage wide(16384, 1, 24, kFileTypeBmp);
  std::FILE* file = std::tmpfile();
  const fmt::FormatStatus status = fmt::WriteImage(wide, Format::kWebp, file);
  std::fclose(file);
  EXPECT_EQ(status.detail, "WebP pictures have at most 16383 pixels per side");
}

TEST(WriteFailures, AFullDiskIsReportedWithTheSystemsReason) {
  auto image = ColourBitmap(formats_fixture::Noise(128, 128, 3, 8));
  for (Format format : {Format::kBmp, Format::kPng, Format::kJpeg, Format::kTiff, Format::kWebp}) {
    // On Linux this device opens normally but fails writes with "no space left", which stands in
    // for a full disk. Where it cannot be opened, the whole test is skipped.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    std::setvbuf(full, nullptr, _IONBF, 0);  // every write reaches the device at once
    const fmt::FormatStatus status = fmt::WriteImage(*image, format, full, {.quality = 90});
    std::fclose(full);
    EXPECT_EQ(status.error, FormatError::kWriteFailed) << fmt::FormatName(format);
    // This is the system's own text for the error, so the writers must keep the error code until
    // the message is made, even where a codec library does the writing.
    EXPECT_EQ(status.detail, "No space left on device") << fmt::FormatName(format);
  }
}

}  // namespace
