// The format-detecting reader on files made by the format libraries: every
// format, grey, palette, 16-bit and alpha pictures, the orientations, the
// colour profile, and the colour models it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "fuzz/memory_bmp.h"
#include "image/dib_image.h"
#include "tests/formats/formats_test_support.h"
#include "tests/support/jpeg_compression.h"

using namespace highlights;

namespace {

using namespace formats_test;
using namespace formats_fixture;
using fmt::Format;
using fmt::FormatError;
using fmt::Note;

// Reads with the default options: no unrounded 16-bit samples and the default pixel limit. Tests
// that need .keepSixteenBits or .maxPixels call fmt::ReadImageBytes themselves.
fmt::DecodedImage Read(const Bytes& bytes) { return fmt::ReadImageBytes(bytes); }

TEST(FormatDetection, KnowsEachFormatByItsFirstBytesOnly) {
  struct Case {
    // Where "ftyp" follows the box size, the size is a literal of its own: a hex escape takes in
    // every hex digit after it, so "\x18ftyp" in one piece would swallow the f.
    const char* bytes;
    // Given apart from the text because many of the signatures hold zero bytes, at which strlen
    // would stop: "II*\0\x08\0\0\0" would count as 3 bytes instead of 8.
    size_t length;
    // nullopt where no format may be claimed. Several of those entries share a container with a
    // format that is read, so the container's mark is not enough: RIFF needs WEBP after the size,
    // and an ftyp box is judged by its brands. With the general brand mif1 in front, the
    // compatible brands after it decide between AVIF and HEIC.
    std::optional<Format> format;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n....", 12, Format::kPng},
      {"\xff\xd8\xff\xe0", 4, Format::kJpeg},
      {"II*\0\x08\0\0\0", 8, Format::kTiff},
      {"MM\0*\0\0\0\x08", 8, Format::kTiff},
      {"RIFF\0\0\0\0WEBPVP8 ", 16, Format::kWebp},
      {"BM\0\0\0\0\0\0", 8, Format::kBmp},
      {"\x28\0\0\0\x02\0\0\0", 8, Format::kBmp},  // bitmap data without its file header
      {"RIFF\0\0\0\0WAVEfmt ", 16, std::nullopt},
      {"\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24, Format::kHeic},
      {"\0\0\0\x1c" "ftypavif\0\0\0\0avifmif1miaf", 28, Format::kAvif},
      {"\0\0\0\x1c" "ftypmif1\0\0\0\0mif1avifmiaf", 28, Format::kAvif},
      {"\0\0\0\x18" "ftypmif1\0\0\0\0mif1heic", 24, Format::kHeic},
      {"\0\0\0\x18" "ftypisom\0\0\0\0isommp41", 24, std::nullopt},  // a video
      {"\xff\x0a\xfa\x7f", 4, Format::kJxl},
      {"\0\0\0\x0cJXL \r\n\x87\n", 12, Format::kJxl},
      {"GIF89a\x01\0\x01\0", 10, std::nullopt},
      {"\x89PN", 3, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes);
    EXPECT_EQ(fmt::DetectFormat({bytes, c.length}), c.format) << c.bytes;
  }
}

TEST(FormatDetection, AnythingElseIsNotAnImageFormatThisToolReads) {
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  const fmt::DecodedImage decoded = Read(gif);
  EXPECT_EQ(decoded.status.error, FormatError::kNotAnImage);
  EXPECT_EQ(decoded.status.Describe(), "not an image format this tool reads");
  EXPECT_EQ(decoded.image, nullptr);
  // Empty input gets the same answer as unknown bytes, so a caller needs no check of its own for a
  // file of no length.
  EXPECT_EQ(Read({}).status.error, FormatError::kNotAnImage);
}

// One encoder and picture pair whose coding loses nothing, so the decoded picture can be compared
// with the source exactly. A 16-bit source is compared after its reduction to 8 bits.
struct LosslessCase {
  const char* name;
  Picture picture;
  std::function<Bytes(const Picture&)> encode;
  Format format;
  // What the reader has to report about its conversions, no more and no less. List them in the
  // order of the Note enum, because the test sorts the notes it gets before it compares the two
  // vectors.
  std::vector<Note> notes;
};

class LosslessRead : public testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessRead, GivesTheEncodedSamplesReducedTo8BitRgb) {
  const LosslessCase& c = GetParam();
  const fmt::DecodedImage decoded = Read(c.encode(c.picture));
  EXPECT_EQ(decoded.format, c.format);
  ExpectShows(decoded, c.picture);
  ASSERT_NE(decoded.image, nullptr);
  // The picture has 24 bits per pixel even when the source is grey or has alpha: grey is spread
  // over three channels, and alpha comes back in a plane of its own, not as a fourth channel.
  EXPECT_EQ(decoded.image->header.biBitCount, 24);
  // Sorted in a copy, so that the order in which a decoder happens to add its notes does not
  // matter to the comparison.
  std::vector<Note> notes = decoded.notes;
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, c.notes);
}

// Wrappers that take just the picture, to fit LosslessCase::encode. The encoders can also be given
// options, and neither default arguments nor overloads survive when a function is passed by name
// to a std::function.
Bytes Png(const Picture& p) { return PngBytes(p); }
Bytes InterlacedPng(const Picture& p) { return PngBytes(p, {.interlaced = true}); }
Bytes Tiff(const Picture& p) { return TiffBytes(p); }
std::function<Bytes(const Picture&)> TiffWith(TiffOptions options) {
  // The options are captured by value because the returned function is called long after this one
  // has returned, when the parameter is gone.
  return [options](const Picture& p) { return TiffBytes(p, options); };
}
Bytes Webp(const Picture& p) { return WebpBytes(p); }
Bytes Jxl(const Picture& p) { return JxlBytes(p); }

const Note kGrey = Note::kGreyToRgb, kSixteen = Note::kSixteenToEight, kAlpha = Note::kAlphaCarried;

// 37 x 23 is a multiple of 8 or 16 in neither direction, so tiles and interlacing passes end in
// partly filled blocks and rows, where a wrong width or stride would show. The name of a case
// becomes part of the test's name, for which GoogleTest accepts letters, digits and underscores
// and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(
    Formats, LosslessRead,
    testing::Values(
        LosslessCase{"png_rgb8", Noise(37, 23, 3, 8), Png, Format::kPng, {}},
        LosslessCase{"png_rgba8", Noise(37, 23, 4, 8), Png, Format::kPng, {kAlpha}},
        LosslessCase{"png_grey8", Noise(37, 23, 1, 8), Png, Format::kPng, {kGrey}},
        LosslessCase{"png_grey_alpha8", Noise(37, 23, 2, 8), Png, Format::kPng, {kGrey, kAlpha}},
        LosslessCase{"png_rgb16", Noise(37, 23, 3, 16), Png, Format::kPng, {kSixteen}},
        LosslessCase{"png_rgba16", Noise(37, 23, 4, 16), Png, Format::kPng, {kSixteen, kAlpha}},
        LosslessCase{"png_grey16", Noise(37, 23, 1, 16), Png, Format::kPng, {kGrey, kSixteen}},
        LosslessCase{"png_interlaced", Noise(37, 23, 3, 8), InterlacedPng, Format::kPng, {}},
        LosslessCase{"tiff_rgb8", Noise(37, 23, 3, 8), Tiff, Format::kTiff, {}},
        LosslessCase{"tiff_rgba8", Noise(37, 23, 4, 8), Tiff, Format::kTiff, {kAlpha}},
        LosslessCase{"tiff_grey8", Noise(37, 23, 1, 8), Tiff, Format::kTiff, {kGrey}},
        LosslessCase{"tiff_grey_min_is_white",
                     Noise(37, 23, 1, 8),
                     TiffWith({.minIsWhite = true}),
                     Format::kTiff,
                     {kGrey}},
        LosslessCase{"tiff_rgb16", Noise(37, 23, 3, 16), Tiff, Format::kTiff, {kSixteen}},
        LosslessCase{"tiff_grey16", Noise(37, 23, 1, 16), Tiff, Format::kTiff, {kGrey, kSixteen}},
        LosslessCase{
            "tiff_tiled_rgb8", Noise(37, 23, 3, 8), TiffWith({.tiled = true}), Format::kTiff, {}},
        LosslessCase{"tiff_planes_rgb16",
                     Noise(37, 23, 3, 16),
                     TiffWith({.separatePlanes = true}),
                     Format::kTiff,
                     {kSixteen}},
        LosslessCase{"tiff_tiled_planes_rgba8",
                     Noise(37, 23, 4, 8),
                     TiffWith({.tiled = true, .separatePlanes = true}),
                     Format::kTiff,
                     {kAlpha}},
        LosslessCase{"tiff_deflate_rgb8",
                     Noise(37, 23, 3, 8),
                     TiffWith({.deflate = true}),
                     Format::kTiff,
                     {}},
        LosslessCase{"webp_lossless_rgb8", Noise(37, 23, 3, 8), Webp, Format::kWebp, {}},
        LosslessCase{"webp_lossless_rgba8", Noise(37, 23, 4, 8), Webp, Format::kWebp, {kAlpha}},
        LosslessCase{"jxl_lossless_rgb8", Noise(37, 23, 3, 8), Jxl, Format::kJxl, {}},
        LosslessCase{"jxl_lossless_rgba8", Noise(37, 23, 4, 8), Jxl, Format::kJxl, {kAlpha}},
        LosslessCase{"jxl_lossless_grey8", Noise(37, 23, 1, 8), Jxl, Format::kJxl, {kGrey}},
        LosslessCase{
            "jxl_lossless_grey_alpha8", Noise(37, 23, 2, 8), Jxl, Format::kJxl, {kGrey, kAlpha}}),
    [](const testing::TestParamInfo<LosslessCase>& info) { return info.param.name; });

TEST(SixteenBitRead, RoundsToTheNearestLevelInsteadOfDroppingTheLowByte) {
  // The values lie around the points where rounding changes. One 8-bit level is 65535 / 255 = 257
  // steps wide, so 128 / 257 = 0.498 gives 0 and 129 / 257 = 0.502 gives 1. Taking the high byte
  // would differ at 129 and 255, which would both become 0, and at 32767 it would agree with 127.
  const uint16_t values[] = {0, 128, 129, 255, 32767, 32768, 65279, 65535};
  const uint8_t rounded[] = {0, 0, 1, 1, 127, 128, 254, 255};
  Picture picture{8, 1, 1, 16, {}};
  picture.samples.assign(std::begin(values), std::end(values));
  for (const Bytes& file : {PngBytes(picture), TiffBytes(picture)}) {
    const fmt::DecodedImage decoded = Read(file);
    ASSERT_TRUE(decoded.status.ok()) << decoded.status.Describe();
    // Looking at one channel is enough here, as the source is grey; green stands for the three
    // equal ones.
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(*decoded.image, x, 0).g, rounded[x]) << x;
  }
}

// Asked for, a 16-bit PNG or TIFF file also gives its samples unrounded,
// as the file holds them and turned upright with the picture: rounded to 8
// bits they are the picture and the alpha plane the read gives. An 8-bit
// file, or a read that does not ask, gives none.
TEST(SixteenBitRead, KeepsTheSamplesUnroundedWhenAsked) {
  // The same rounding as the reader's, written out independently: scale, add a half, cut off. For
  // 32768 that is 127.502 + 0.5 = 128.002, so 128.
  const auto Round8 = [](uint16_t v) { return static_cast<uint8_t>(v * 255.0 / 65535.0 + 0.5); };
  struct Case {
    const char* name;
    Picture picture;
    std::function<Bytes(const Picture&)> encode;
    bool turned;  // stored turned: only the rounding is compared
  };
  const auto turnedPng = [](const Picture& p) {
    // Orientation 6 in the EXIF block makes the reader turn the picture by a quarter, so the
    // unrounded samples have to be turned along with the 8-bit ones.
    return PngBytes(p, {.exif = formats_fixture::CameraExif(6, p.width, p.height)});
  };
  const Case cases[] = {
      {"png_rgb16", Noise(37, 23, 3, 16), Png, false},
      {"png_rgba16", Noise(37, 23, 4, 16), Png, false},
      {"png_grey16", Noise(37, 23, 1, 16), Png, false},
      {"png_grey_alpha16", Noise(37, 23, 2, 16), Png, false},
      {"png_interlaced16", Noise(37, 23, 3, 16), InterlacedPng, false},
      {"png_turned16", Noise(37, 23, 4, 16), turnedPng, true},
      {"tiff_rgb16", Noise(37, 23, 3, 16), Tiff, false},
      {"tiff_rgba16", Noise(37, 23, 4, 16), Tiff, false},
      {"tiff_grey16_min_is_white", Noise(37, 23, 1, 16), TiffWith({.minIsWhite = true}), false},
      {"tiff_tiled_planes_rgba16", Noise(37, 23, 4, 16),
       TiffWith({.tiled = true, .separatePlanes = true}), false},
      {"tiff_turned16", Noise(37, 23, 4, 16), TiffWith({.orientation = 6}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.encode(c.picture);
    EXPECT_TRUE(Read(file).deep.empty());
    const fmt::DecodedImage decoded = fmt::ReadImageBytes(file, {.keepSixteenBits = true});
    ASSERT_TRUE(decoded.status.ok()) << decoded.status.Describe();
    // An even channel count means alpha: 2 is grey with alpha and 4 is RGB with alpha, while 1 and
    // 3 have none.
    const bool hasAlpha = c.picture.channels % 2 == 0;
    // The unrounded samples are interleaved as RGB or RGBA. Grey is already spread over three
    // channels, so a grey source with alpha has 4 here and not 2.
    const uint32_t channels = hasAlpha ? 4 : 3;
    // The size is taken from the decoded picture and not from the source, since a turned 37 x 23
    // picture comes out as 23 x 37.
    const auto width = static_cast<uint32_t>(decoded.image->header.biWidth);
    const auto height = static_cast<uint32_t>(decoded.image->header.biHeight);
    // This has to stop the test on a mismatch, because the loops below index the vector without a
    // check of their own.
    ASSERT_EQ(decoded.deep.size(), size_t{width} * height * channels);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // Rows run from the top without padding. With a width of 37 and 4 channels, the pixel at x
        // = 5, y = 2 starts at (2 * 37 + 5) * 4 = 316.
        const uint16_t* wide = decoded.deep.data() + (size_t{y} * width + x) * channels;
        const Rgb shown = PixelAt(*decoded.image, x, y);
        ASSERT_EQ(Round8(wide[0]), shown.r) << x << "," << y;
        ASSERT_EQ(Round8(wide[1]), shown.g) << x << "," << y;
        ASSERT_EQ(Round8(wide[2]), shown.b) << x << "," << y;
        if (hasAlpha) {
          ASSERT_EQ(Round8(wide[3]), decoded.alpha[size_t{y} * width + x]);
        }
        // In a turned picture the position x, y no longer names the same pixel as in the source,
        // so the exact comparison below would compare unrelated pixels. Agreement with the 8-bit
        // picture has been checked by now.
        if (c.turned) continue;
        const bool grey = c.picture.channels <= 2;
        for (uint32_t s = 0; s < 3; ++s) {
          // For a grey source each of the three colour samples must equal the one grey sample,
          // hence channel 0 for every s.
          ASSERT_EQ(wide[s], c.picture.At(x, y, grey ? 0 : s)) << x << "," << y << " " << s;
        }
        if (hasAlpha) {
          // Alpha is the source's last channel, 1 for grey with alpha and 3 for RGBA, but is at
          // index 3 in the unrounded samples in both cases.
          ASSERT_EQ(wide[3], c.picture.At(x, y, c.picture.channels - 1));
        }
      }
    }
  }
  const fmt::DecodedImage eight =
      fmt::ReadImageBytes(PngBytes(Noise(9, 7, 4, 8)), {.keepSixteenBits = true});
  ASSERT_TRUE(eight.status.ok());
  EXPECT_TRUE(eight.deep.empty());
}

TEST(PaletteRead, GivesThePaletteColoursAndItsTransparency) {
  // Three entries of red, green and blue one after the other, the same colours as in the array
  // below.
  const std::vector<uint8_t> palette = {10, 20, 30, 200, 100, 50, 0, 255, 128};
  const std::vector<uint8_t> indices = {0, 1, 2, 2, 1, 0};
  const Rgb colours[] = {{10, 20, 30}, {200, 100, 50}, {0, 255, 128}};
  struct Case {
    const char* name;
    Bytes file;
    bool alpha;
  } cases[] = {
      {"png", PalettePng(3, 2, indices, palette), false},
      {"png with transparency", PalettePng(3, 2, indices, palette, {255, 128, 0}), true},
      {"tiff", PaletteTiff(3, 2, indices, palette), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fmt::DecodedImage decoded = Read(c.file);
    ASSERT_TRUE(decoded.status.ok()) << decoded.status.Describe();
    EXPECT_TRUE(decoded.HasNote(Note::kPaletteToRgb));
    EXPECT_EQ(decoded.HasNote(Note::kAlphaCarried), c.alpha);
    for (uint32_t i = 0; i < 6; ++i) {
      // The indices are stored row by row, three to a row: i = 4 is the pixel at x = 1, y = 1, has
      // index 1 and must show 200, 100, 50.
      const Rgb got = PixelAt(*decoded.image, i % 3, i / 3);
      EXPECT_TRUE(Same(got, colours[indices[i]], 0)) << i << ": " << Show(got);
    }
    if (c.alpha) {
      // The PNG's transparency gives one alpha value per palette entry, 255, 128 and 0. Looked up
      // through the indices 0, 1, 2, 2, 1, 0 they make this plane.
      EXPECT_EQ(decoded.alpha, (std::vector<uint8_t>{255, 128, 0, 0, 128, 255}));
    }
  }
}

TEST(JpegRead, GivesColourAndGreyPicturesCloseToWhatWasEncoded) {
  const Picture colour = Corners(48, 32);
  ExpectShows(Read(JpegBytes(colour)), colour, 3);
  Picture grey{48, 32, 1, 8, {}};
  // A vertical ramp: every row has one grey level, 8 more than the row above, from 0 to 31 * 8 =
  // 248. So smooth a picture survives the lossy coding within the small tolerance.
  for (uint32_t i = 0; i < 48 * 32; ++i)
    grey.samples.push_back(static_cast<uint16_t>((i / 48) * 8));
  const fmt::DecodedImage decoded = Read(JpegBytes(grey));
  ExpectShows(decoded, grey, 3);
  EXPECT_EQ(decoded.notes, std::vector<Note>{Note::kGreyToRgb});
}

// A progressive file is walked by its markers before its scans are
// decoded: restart markers inside a scan, fill bytes before a marker, stray
// bytes between segments and a comment that holds an end marker's bytes
// are all passed over as libjpeg passes over them.
TEST(JpegRead, AProgressiveFileReadsWhateverLiesBetweenItsScans) {
  const Picture picture = Corners(48, 32);
  JpegCompression jpeg(48, 32, 3, JCS_RGB, 90, nullptr, {.progressive = true});
  // A restart marker after every coded block group puts 0xFF marker bytes inside the scans, which
  // the walk over the markers must not take for the end of a scan.
  jpeg.info()->restart_interval = 1;
  Bytes row(48 * 3);
  for (uint32_t y = 0; y < 32; ++y) {
    // The samples of a row are interleaved: i = 7 is channel 1 of pixel 2.
    for (uint32_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(picture.At(i / 3, y, i % 3));
    jpeg.WriteRow(row.data());
  }
  const Bytes plain = jpeg.Finish();
  const fmt::DecodedImage expected = Read(plain);
  ASSERT_TRUE(expected.status.ok()) << expected.status.Describe();

  // Before the second scan's header.
  size_t secondScan = 0;
  // Starts behind the two bytes of the start marker and looks for the second start-of-scan marker,
  // 0xFF 0xDA. Inside the coded data an 0xFF is followed by a zero or by a restart marker, so this
  // pair cannot turn up there by chance.
  for (size_t at = 2, scans = 0; at + 1 < plain.size() && secondScan == 0; ++at) {
    if (plain[at] == 0xFF && plain[at + 1] == 0xDA && ++scans == 2) secondScan = at;
  }
  // Zero means that no second scan was found. The padding would then go in front of the whole file
  // and test something else.
  ASSERT_NE(secondScan, 0u);
  Bytes padded(plain.begin(), plain.begin() + static_cast<long>(secondScan));
  // The comment's length, 6, counts its own two bytes and the four after them, which are two end
  // markers. A reader that searches for 0xFF 0xD9 instead of skipping by the length would end the
  // picture here. The two fill bytes run straight into the 0xFF of the scan's own marker.
  const Bytes between = {0xFF, 0xFE, 0x00, 0x06, 0xFF, 0xD9, 0xFF, 0xD9,  // a comment
                         0x12, 0x34,                                       // stray bytes
                         0xFF, 0xFF};                                      // fill bytes
  padded.insert(padded.end(), between.begin(), between.end());
  padded.insert(padded.end(), plain.begin() + static_cast<long>(secondScan), plain.end());

  const fmt::DecodedImage decoded = Read(padded);
  ASSERT_TRUE(decoded.status.ok()) << decoded.status.Describe();
  ASSERT_EQ(Width(decoded), Width(expected));
  ASSERT_EQ(Height(decoded), Height(expected));
  const DibImage& image = *decoded.image;
  // What was inserted carries no picture data, so the pixels must be the same to the byte although
  // the format is lossy.
  EXPECT_EQ(std::memcmp(image.pixels, expected.image->pixels, image.rowStride * Height(decoded)), 0);
}

TEST(BmpRead, GoesThroughTheProjectsCodecUnchanged) {
  DibImage original(5, 3, 24, kFileTypeBmp);
  // The pattern fills the whole pixel block including the padding at the row ends, and wraps past
  // 255: i = 37 gives 259, stored as 3.
  for (uint32_t i = 0; i < original.header.biSizeImage; ++i)
    original.pixels[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> file = EncodeToMemory(original);
  const fmt::DecodedImage decoded = Read(file);
  ASSERT_TRUE(decoded.status.ok()) << decoded.status.Describe();
  EXPECT_EQ(decoded.format, Format::kBmp);
  // The sizes must agree before the blocks are compared, or memcmp could read past the end of the
  // shorter one.
  ASSERT_EQ(decoded.image->DibSize(), original.DibSize());
  EXPECT_EQ(std::memcmp(decoded.image->dib, original.dib, original.DibSize()), 0);
  EXPECT_TRUE(decoded.notes.empty());

  DibImage palette(4, 2, 8, kFileTypeBmp);
  palette.FillGrayPalette();
  const fmt::DecodedImage indexed = Read(EncodeToMemory(palette));
  ASSERT_TRUE(indexed.status.ok());
  EXPECT_EQ(indexed.image->header.biBitCount, 8);  // the separation widens it, as before
  // The note is given although the pixels are still indices at this point, so the bit count and
  // not the note tells how they are stored.
  EXPECT_EQ(indexed.notes, std::vector<Note>{Note::kPaletteToRgb});
}

TEST(FileRead, ReadsFromAPathAndSaysWhyAPathCannotBeRead) {
  const fmt::DecodedImage missing = fmt::ReadImageFile("/nonexistent/picture.png");
  EXPECT_EQ(missing.status.error, FormatError::kCannotOpen);
  EXPECT_EQ(missing.status.detail, "No such file or directory");

  const Picture picture = Noise(9, 7, 3, 8);
  const Bytes png = PngBytes(picture);
  std::FILE* file = std::tmpfile();
  ASSERT_EQ(std::fwrite(png.data(), 1, png.size(), file), png.size());
  // After the write the stream stands at its end, and a read from there would find no bytes.
  std::rewind(file);
  ExpectShows(fmt::ReadImage(file), picture);
  // ReadImage leaves the stream open; closing it stays with whoever opened it.
  std::fclose(file);
}

// Where the stored picture's corners are to be shown, for each orientation
// value, as the orientation tag defines them by the side that the stored
// first row and first column are on.
enum Corner { kTL, kTR, kBL, kBR };
// The three corner fields say where the named stored corner must appear in the shown picture. For
// 6, the stored top left appears at the top right, the stored top right at the bottom right and
// the stored bottom left at the top left: a quarter turn clockwise. The fourth corner follows from
// these three.
struct OrientationCase {
  int orientation;
  Corner storedTopLeft, storedTopRight, storedBottomLeft;
  bool sidesSwap;
};
// Kept in order without gaps, because other tests pick a row by position: the index is the
// orientation less one, so 6 is at [5] and 8 at [7].
constexpr OrientationCase kOrientations[] = {
    {1, kTL, kTR, kBL, false},  // first row at the top, first column on the left
    {2, kTR, kTL, kBR, false},  // top, right
    {3, kBR, kBL, kTR, false},  // bottom, right
    {4, kBL, kBR, kTL, false},  // bottom, left
    {5, kTL, kBL, kTR, true},   // first row on the left, first column at the top
    {6, kTR, kBR, kTL, true},   // right, top
    {7, kBR, kTR, kBL, true},   // right, bottom
    {8, kBL, kTL, kBR, true},   // left, bottom
};

Rgb ShownCorner(const fmt::DecodedImage& decoded, Corner corner) {
  // Taken from the decoded size, so the corners are right whether or not the sides were swapped.
  // The picture must exist and not be empty; callers check the status first.
  const uint32_t right = Width(decoded) - 1, bottom = Height(decoded) - 1;
  const uint32_t x = corner == kTR || corner == kBR ? right : 0;
  const uint32_t y = corner == kBL || corner == kBR ? bottom : 0;
  return PixelAt(*decoded.image, x, y);
}

// Expects a file made from Corners(48, 32), whose size and corner colours are fixed in the checks.
// It finds the corners by the table, so a mirrored picture fails as well as a wrongly turned one.
// A failed ASSERT leaves this helper alone; the calling test goes on.
void ExpectUpright(const Bytes& file, const OrientationCase& c, int tolerance) {
  SCOPED_TRACE("orientation " + std::to_string(c.orientation));
  const fmt::DecodedImage decoded = Read(file);
  ASSERT_TRUE(decoded.status.ok()) << decoded.status.Describe();
  EXPECT_EQ(Width(decoded), c.sidesSwap ? 32u : 48u);
  EXPECT_EQ(Height(decoded), c.sidesSwap ? 48u : 32u);
  const Rgb topLeft = ShownCorner(decoded, c.storedTopLeft);
  const Rgb topRight = ShownCorner(decoded, c.storedTopRight);
  const Rgb bottomLeft = ShownCorner(decoded, c.storedBottomLeft);
  EXPECT_TRUE(Same(topLeft, kTopLeft, tolerance)) << Show(topLeft);
  EXPECT_TRUE(Same(topRight, kTopRight, tolerance)) << Show(topRight);
  EXPECT_TRUE(Same(bottomLeft, kBottomLeft, tolerance)) << Show(bottomLeft);
}

TEST(Orientation, JpegExifOrientationTurnsThePictureUpright) {
  const Picture stored = Corners(48, 32);
  for (const OrientationCase& c : kOrientations) {
    // JPEG is lossy, so the corner colours may be off by a few levels; the lossless TIFF below has
    // to match exactly.
    ExpectUpright(JpegBytes(stored, {.exifOrientation = c.orientation}), c, 4);
  }
}

TEST(Orientation, TiffOrientationTagTurnsThePictureAndItsAlphaUpright) {
  Picture stored = Corners(48, 32);
  for (const OrientationCase& c : kOrientations) {
    ExpectUpright(TiffBytes(stored, {.orientation = c.orientation}), c, 0);
  }
  // The alpha plane turns with the colours: a mark at the stored top left.
  Picture withAlpha{48, 32, 4, 8, {}};
  for (uint32_t i = 0; i < 48 * 32; ++i) {
    const uint16_t a = i == 0 ? 7 : 255;
    // The colours are the same in every pixel, so nothing but the alpha plane shows where the
    // marked pixel went.
    withAlpha.samples.insert(withAlpha.samples.end(), {1, 2, 3, a});
  }
  const fmt::DecodedImage turned = Read(TiffBytes(withAlpha, {.orientation = 6}));
  ASSERT_TRUE(turned.status.ok());
  EXPECT_EQ(turned.alpha[31], 7);  // top right of the 32-pixel-wide upright picture
}

// EXIF and XMP from every format that holds them as a block of their own,
// the picture turned by the EXIF orientation (6: a quarter turn), the block
// then saying what the picture is: upright, 32 x 48.
TEST(Metadata, ExifAndXmpAreKeptAndTheExifOrientationTurnsThePicture) {
  const Picture stored = Corners(48, 32);
  const Bytes exif = formats_fixture::CameraExif(6, 48, 32);
  const Bytes xmp = formats_fixture::SampleXmp();
  const OrientationCase& turned = kOrientations[5];
  // Guards the choice by position above: a row added to or moved in the table would otherwise test
  // another orientation unnoticed.
  ASSERT_EQ(turned.orientation, 6);
  const struct {
    const char* name;
    Bytes file;
    int tolerance;
  } cases[] = {
      {"png", PngBytes(stored, {.exif = exif, .xmp = xmp}), 0},
      {"jpeg", JpegBytes(stored, {.exif = exif, .xmp = xmp}), 4},
      {"webp", WebpBytes(stored, {.exif = exif, .xmp = xmp}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectUpright(c.file, turned, c.tolerance);
    const fmt::DecodedImage decoded = Read(c.file);
    const formats_fixture::ExifFacts facts = formats_fixture::ReadExif(decoded.exif);
    // The block went in with orientation 6 and 48 x 32 and must come out describing the turned
    // picture. Were the old orientation kept, a viewer that honours it would turn the upright
    // picture a second time.
    EXPECT_EQ(facts, formats_fixture::CameraFacts(32, 48));
    EXPECT_EQ(decoded.xmp, xmp);
  }
  // A file without either has none.
  const fmt::DecodedImage plain = Read(PngBytes(stored));
  EXPECT_TRUE(plain.exif.empty());
  EXPECT_TRUE(plain.xmp.empty());
}

// A TIFF keeps the camera's tags in its own directories, and XMP in a tag;
// its orientation tag is the one that turns it (6), the EXIF taken as the
// upright picture's.
TEST(Metadata, TiffCameraTagsAndXmpAreKept) {
  const Bytes xmp = formats_fixture::SampleXmp();
  const Bytes file = TiffBytes(Corners(48, 32), {.orientation = 6, .cameraExif = true, .xmp = xmp});
  ExpectUpright(file, kOrientations[5], 0);
  const fmt::DecodedImage decoded = Read(file);
  const formats_fixture::ExifFacts facts = formats_fixture::ReadExif(decoded.exif);
  formats_fixture::ExifFacts want = formats_fixture::CameraFacts(32, 48);
  EXPECT_NEAR(facts.exposure, want.exposure, 1e-9);  // libtiff's float
  // The exposure has been through a float and is not equal to the last bit. Once it is found close
  // enough, the expected value takes it over, so that the remaining facts can be compared with
  // plain equality.
  want.exposure = facts.exposure;
  EXPECT_EQ(facts, want);
  EXPECT_EQ(decoded.xmp, xmp);
  EXPECT_TRUE(Read(TiffBytes(Corners(48, 32))).exif.empty());
}

TEST(Metadata, AnExifBlockLibexifCannotReadIsLeftOut) {
  // A valid big-endian TIFF header whose first directory is said to lie at 0xFFFFFFF0, far beyond
  // the 11 bytes there are. The picture itself must still be read.
  const Bytes broken = {'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2, 3};
  const fmt::DecodedImage decoded = Read(PngBytes(Corners(16, 16), {.exif = broken}));
  ASSERT_TRUE(decoded.status.ok()) << decoded.status.Describe();
  EXPECT_TRUE(decoded.exif.empty());
  EXPECT_TRUE(Same(ShownCorner(decoded, kTL), kTopLeft, 0));
}

// HEIC and AVIF keep their orientation as the file's rotation and
// mirroring, JPEG XL in its codestream; the libraries turn the picture as
// they decode it.
TEST(Orientation, HeifAndJpegXlPicturesComeUpright) {
  const Picture stored = Corners(48, 32);
  for (const OrientationCase& c : kOrientations) {
    // The HEIF files are coded with loss, hence the wide tolerance, while the JPEG XL ones are
    // lossless here and must match exactly.
    ExpectUpright(HeifBytes(stored, {.orientation = c.orientation}), c, 12);
    ExpectUpright(JxlBytes(stored, {.orientation = c.orientation}), c, 0);
  }
  ExpectUpright(HeifBytes(stored, {.avif = true, .orientation = 8}), kOrientations[7], 12);
}

// Lossy HEIC and AVIF, known by their content whatever their names; alpha
// kept apart; 10-bit samples rounded to 8. Their samples are compared in the
// middles of the corner blocks.
TEST(HeifRead, GivesHeicAndAvifPicturesCloseToWhatWasEncoded) {
  Picture withAlpha = Corners(48, 32);
  withAlpha.channels = 4;
  withAlpha.samples.clear();
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 48; ++x) {
      const Picture corners = Corners(48, 32);
      for (uint32_t c = 0; c < 3; ++c) withAlpha.samples.push_back(corners.At(x, y, c));
      // The left half is opaque and the right half fully transparent, with the step at x = 24.
      withAlpha.samples.push_back(x < 24 ? 255 : 0);
    }
  const struct {
    const char* name;
    Bytes file;
    Format format;
    bool alpha;
  } cases[] = {
      {"heic", HeifBytes(Corners(48, 32)), Format::kHeic, false},
      {"avif", HeifBytes(Corners(48, 32), {.avif = true}), Format::kAvif, false},
      {"heic_alpha", HeifBytes(withAlpha), Format::kHeic, true},
      {"avif_alpha", HeifBytes(withAlpha, {.avif = true}), Format::kAvif, true},
      {"heic_10_bits", HeifBytes(Corners(48, 32), {.tenBits = true}), Format::kHeic, false},
      {"jxl_lossy", JxlBytes(Corners(48, 32), {.lossless = false}), Format::kJxl, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fmt::DecodedImage decoded = Read(c.file);
    ExpectUpright(c.file, kOrientations[0], 12);
    EXPECT_EQ(decoded.format, c.format);
    EXPECT_EQ(decoded.HasNote(Note::kAlphaCarried), c.alpha);
    if (!c.alpha) continue;
    ASSERT_EQ(decoded.alpha.size(), 48u * 32u);
    // Measured in row 16 at columns 4 and 44, each 20 or so pixels away from the step, since lossy
    // coding blurs the alpha plane near it.
    EXPECT_NEAR(decoded.alpha[16 * 48 + 4], 255, 8);
    EXPECT_NEAR(decoded.alpha[16 * 48 + 44], 0, 8);
  }
}

// The colour profile, EXIF and XMP of HEIC, AVIF and JPEG XL files. Their
// EXIF orientation does not count (the file's own does): the picture stays
// as stored and the block says 1.
TEST(Metadata, HeifAndJpegXlKeepTheirProfileExifAndXmp) {
  const Picture stored = Corners(48, 32);
  const Bytes profile = SrgbProfile();
  const Bytes exif = formats_fixture::CameraExif(6, 48, 32);
  const Bytes xmp = formats_fixture::SampleXmp();
  const struct {
    const char* name;
    Bytes file;
    int tolerance;
  } cases[] = {
      {"heic", HeifBytes(stored, {.profile = profile, .exif = exif, .xmp = xmp}), 12},
      {"avif", HeifBytes(stored, {.avif = true, .profile = profile, .exif = exif, .xmp = xmp}), 12},
      {"jxl", JxlBytes(stored, {.profile = profile, .exif = exif, .xmp = xmp}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first table row, orientation 1, is the expectation although the EXIF block says 6.
    // Following both the block and the file's own orientation could turn a picture twice.
    ExpectUpright(c.file, kOrientations[0], c.tolerance);
    const fmt::DecodedImage decoded = Read(c.file);
    EXPECT_EQ(decoded.iccProfile, profile);
    const formats_fixture::ExifFacts facts = formats_fixture::ReadExif(decoded.exif);
    // The size stays 48 x 32 here, whereas the same block in a PNG, JPEG or WebP file comes back
    // as 32 x 48.
    EXPECT_EQ(facts, formats_fixture::CameraFacts(48, 32));
    EXPECT_EQ(decoded.xmp, xmp);
  }
}

TEST(JxlRead, AnAnimationIsReadAsItsFirstFrame) {
  const Picture picture = Noise(20, 12, 3, 8);
  const fmt::DecodedImage decoded = Read(JxlBytes(picture, {.animated = true}));
  ExpectShows(decoded, picture);
  // The note is how a caller learns that the file held more than the picture it got.
  EXPECT_TRUE(decoded.HasNote(Note::kFirstFrameOnly));
}

// The pixel limit from the header, before a pixel is decoded; files cut
// short or damaged fail with the library's reason.
TEST(HeifAndJxlRead, RefuseWhatTheLimitOrTheirDamageForbids) {
  const Picture picture = Corners(48, 32);
  for (const Bytes& file : {HeifBytes(picture), HeifBytes(picture, {.avif = true}), JxlBytes(picture)}) {
    // The limit is inclusive: 48 * 32 = 1536 pixels are refused at 1535 and accepted at 1536.
    const fmt::DecodedImage limited = fmt::ReadImageBytes(file, {.maxPixels = 48 * 32 - 1});
    EXPECT_EQ(limited.status.error, FormatError::kTooManyPixels);
    EXPECT_EQ(limited.image, nullptr);
    EXPECT_TRUE(fmt::ReadImageBytes(file, {.maxPixels = 48 * 32}).status.ok());
    // The first two thirds still hold the signature, so the format is recognised and the failure
    // is reported as damage, not as an unknown format.
    const fmt::DecodedImage cut = Read(Bytes(file.begin(), file.begin() + file.size() * 2 / 3));
    EXPECT_EQ(cut.status.error, FormatError::kDamaged) << cut.status.Describe();
    EXPECT_FALSE(cut.status.detail.empty());
    EXPECT_EQ(cut.image, nullptr);
  }
}

// A HEIC file whose size boxes (the coded picture's and the shown one's)
// claim 20000 x 20000 pixels (more than the default limit) is refused from them.
TEST(HeifRead, AHugeClaimIsRefusedFromTheSizeBoxes) {
  Bytes file = HeifBytes(Corners(48, 32));
  const std::string box = "ispe";
  int boxes = 0;
  // Each search starts one byte after the last hit, so every size box in the file is found and
  // changed.
  for (auto at = file.begin(); (at = std::search(at, file.end(), box.begin(), box.end())) != file.end();
       ++at, ++boxes) {
    // The width and the height follow the type, the version and the flags.
    const size_t sizes = static_cast<size_t>(at - file.begin()) + 8;
    // Writes two big-endian 32-bit numbers, the width from b = 0 to 3 and the height from 4 to 7.
    // 20000 is 0x4E20, so the shifts by 24, 16, 8 and 0 give 00 00 4E 20 both times.
    for (size_t b = 0; b < 8; ++b) file[sizes + b] = static_cast<uint8_t>(20000u >> (24 - 8 * (b % 4)));
  }
  // Without a changed box the check below would fail for a reason that has nothing to do with the
  // limit; this names the real cause.
  ASSERT_GT(boxes, 0);
  const fmt::DecodedImage decoded = Read(file);
  EXPECT_EQ(decoded.status.error, FormatError::kTooManyPixels) << decoded.status.Describe();
}

TEST(Orientation, AJpegWithoutExifStaysAsStored) {
  const fmt::DecodedImage decoded = Read(JpegBytes(Corners(48, 32)));
  ASSERT_TRUE(decoded.status.ok());
  EXPECT_TRUE(Same(ShownCorner(decoded, kTL), kTopLeft, 4));
}

TEST(ColourProfile, IsKeptFromEveryFormatThatCarriesOne) {
  const Bytes profile = SampleProfile();
  const Picture picture = Noise(16, 16, 3, 8);
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"png", PngBytes(picture, {.profile = profile})},
      {"jpeg", JpegBytes(picture, {.profile = profile})},
      {"tiff", TiffBytes(picture, {.profile = profile})},
      {"webp", WebpBytes(picture, {.profile = profile})},
  };
  for (const auto& c : cases) {
    const fmt::DecodedImage decoded = Read(c.file);
    ASSERT_TRUE(decoded.status.ok()) << c.name << ": " << decoded.status.Describe();
    EXPECT_EQ(decoded.iccProfile, profile) << c.name;
    // A picture without a profile must give an empty one, so the reader does not make up a
    // default.
    EXPECT_TRUE(Read(PngBytes(picture)).iccProfile.empty());
  }
}

TEST(ColourModels, CmykAndOtherModelsFailWithAMessage) {
  // Four channels of 8 bits are also what the RGBA tests use. The option alone makes them CMYK, so
  // the reader has to go by the file's colour model and not by the number of channels.
  const Picture cmyk = Noise(16, 8, 4, 8);
  const fmt::DecodedImage jpeg = Read(JpegBytes(cmyk, {.cmyk = true}));
  EXPECT_EQ(jpeg.status.error, FormatError::kUnsupportedModel);
  EXPECT_EQ(jpeg.status.Describe(), "colour model not supported: CMYK JPEG");
  EXPECT_EQ(jpeg.image, nullptr);
  const fmt::DecodedImage tiff = Read(TiffBytes(cmyk, {.cmyk = true}));
  EXPECT_EQ(tiff.status.error, FormatError::kUnsupportedModel);
  EXPECT_EQ(tiff.status.Describe(), "colour model not supported: CMYK TIFF");
}

TEST(PremultipliedAlpha, ColoursAreDividedBackOut) {
  // Two pixels side by side, the colours already multiplied by their alpha. In the first, 100 *
  // 255 / 128 = 199.2 gives 199 and 50 * 255 / 128 = 99.6 gives 100, so the division rounds. The
  // second has alpha 0, by which nothing can be divided; the test checks its alpha and leaves its
  // colours open.
  Picture picture{2, 1, 4, 8, {100, 50, 0, 128, 10, 20, 30, 0}};
  const fmt::DecodedImage decoded = Read(TiffBytes(picture, {.premultiplied = true}));
  ASSERT_TRUE(decoded.status.ok()) << decoded.status.Describe();
  const Rgb first = PixelAt(*decoded.image, 0, 0);
  EXPECT_TRUE(Same(first, Rgb{199, 100, 0}, 0)) << Show(first);
  EXPECT_EQ(decoded.alpha, (std::vector<uint8_t>{128, 0}));
}

}  // namespace
