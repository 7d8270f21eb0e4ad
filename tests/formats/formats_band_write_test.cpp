// The writers that compress a picture in bands of rows on several threads
// (PNG, TIFF): pictures of every shape read back as written, PNG through
// libspng itself with its image data inflated whole by zlib; the same bytes
// on one thread as on many; a write that fails half way; and PNG files as
// small as libspng's own.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>
#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "image/dib_image.h"
#include "tests/formats/formats_test_support.h"
#include "tools/fruit_scene.h"

namespace {

using namespace highlights;
using namespace formats_test;
using fmt::Format;

// A picture in the form PNG stores it: grey, RGB or RGBA samples, top row
// first.
struct Stored {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 3;
  std::vector<uint8_t> samples;

  size_t RowBytes() const { return size_t{width} * channels; }
  uint8_t* Row(uint32_t y) { return samples.data() + y * RowBytes(); }
};

uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Rows in turn of noise, zeros, a ramp, a copy of the row above, and rows
// below noise that the average and the Paeth predictor foresee exactly:
// each of PNG's five filters is the best one for some of them.
Stored FilterFriendly(uint32_t width, uint32_t height, uint32_t channels) {
  Stored stored{width, height, channels, std::vector<uint8_t>(size_t{width} * height * channels)};
  const size_t bytes = stored.RowBytes();
  uint32_t state = 2024;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = stored.Row(y);
    const uint8_t* prior = y > 0 ? stored.Row(y - 1) : nullptr;
    constexpr uint32_t kNoise = 0, kZeros = 1, kRamp = 2, kCopy = 3, kAverage = 5, kPaeth = 7;
    const uint32_t kind = prior == nullptr ? kNoise : y % 8;
    for (size_t i = 0; i < bytes; ++i) {
      const int left = i >= channels ? row[i - channels] : 0;
      const int up = prior != nullptr ? prior[i] : 0;
      const int upLeft = prior != nullptr && i >= channels ? prior[i - channels] : 0;
      switch (kind) {
        case kZeros:
          row[i] = 0;
          break;
        case kRamp:
          row[i] = static_cast<uint8_t>(5 * (i / channels) + 40 * (i % channels));
          break;
        case kCopy:
          row[i] = static_cast<uint8_t>(up);
          break;
        case kAverage:
          row[i] = static_cast<uint8_t>((left + up) >> 1);
          break;
        case kPaeth:  // from a first pixel unlike the one above, or it copies that row
          row[i] = i < channels ? 128 : Paeth(left, up, upLeft);
          break;
        default:
          state = state * 1664525u + 1013904223u;
          row[i] = static_cast<uint8_t>(state >> 24);
          break;
      }
    }
  }
  return stored;
}

// The bitmap of a stored picture (blue, green, red, or grey levels) and its
// alpha plane.
struct Bitmap {
  std::unique_ptr<DibImage> image;
  std::vector<uint8_t> alpha;
};

Bitmap BitmapOf(Stored& stored) {
  Bitmap bitmap;
  const bool grey = stored.channels == 1;
  bitmap.image =
      std::make_unique<DibImage>(static_cast<int32_t>(stored.width),
                                 static_cast<int32_t>(stored.height), grey ? 8 : 24, kFileTypeBmp);
  if (grey) bitmap.image->FillGrayPalette();
  for (uint32_t y = 0; y < stored.height; ++y) {
    uint8_t* out = bitmap.image->pixels + size_t{stored.height - 1 - y} * bitmap.image->rowStride;
    const uint8_t* in = stored.Row(y);
    for (uint32_t x = 0; x < stored.width; ++x, in += stored.channels) {
      if (grey) {
        out[x] = in[0];
        continue;
      }
      out[3 * x] = in[2];
      out[3 * x + 1] = in[1];
      out[3 * x + 2] = in[0];
      if (stored.channels == 4) bitmap.alpha.push_back(in[3]);
    }
  }
  return bitmap;
}

Bytes Write(Bitmap& bitmap, Format format, const Bytes& profile, int threads) {
  std::FILE* file = std::tmpfile();
  const fmt::FormatStatus status =
      fmt::WriteImage(*bitmap.image, format, file,
                      {.alpha = bitmap.alpha, .iccProfile = profile, .threads = threads});
  EXPECT_TRUE(status.ok()) << status.Describe();
  Bytes bytes(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  return bytes;
}

// The samples libspng decodes from a PNG file, in the file's own form.
Bytes SpngSamples(const Bytes& png, spng_ihdr& header) {
  spng_ctx* context = spng_ctx_new(0);
  Bytes samples;
  size_t size = 0;
  int code = spng_set_png_buffer(context, png.data(), png.size());
  if (code == 0) code = spng_get_ihdr(context, &header);
  if (code == 0) code = spng_decoded_image_size(context, SPNG_FMT_PNG, &size);
  if (code == 0) {
    samples.resize(size);
    code = spng_decode_image(context, samples.data(), size, SPNG_FMT_PNG, 0);
  }
  EXPECT_EQ(code, 0) << spng_strerror(code);
  spng_ctx_free(context);
  return samples;
}

// The image data of a PNG file (its IDAT chunks in order) inflated by zlib,
// which checks the stream's end and its adler32, and the filter types of
// the rows.
std::set<int> FilterTypes(const Bytes& png, size_t rowBytes, uint32_t height) {
  Bytes stream;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 |
                            uint32_t{png[at + 2]} << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
      stream.insert(stream.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    }
    at += 12 + length;
  }
  Bytes rows(height * (rowBytes + 1) + 1);
  uLongf size = rows.size();
  EXPECT_EQ(uncompress(rows.data(), &size, stream.data(), stream.size()), Z_OK);
  EXPECT_EQ(size, height * (rowBytes + 1)) << "the stream holds the rows and no more";
  std::set<int> types;
  for (uint32_t y = 0; y < height && (y + 1) * (rowBytes + 1) <= size; ++y) {
    types.insert(rows[y * (rowBytes + 1)]);
  }
  return types;
}

struct Shape {
  const char* name;
  uint32_t width, height, channels;
  bool profile = false;
};

// With about 256 KiB of rows a band: one band, a few with a short last
// one, many more bands than threads, and rows longer than a band.
const Shape kShapes[] = {
    {"one_pixel", 1, 1, 3},
    {"one_row", 700, 1, 3},
    {"one_column", 1, 700, 3},
    {"one_band", 40, 30, 3},
    {"bands_the_last_short", 1000, 200, 3},
    {"many_bands", 2000, 600, 3},
    {"grey_bands", 3000, 200, 1},
    {"alpha_bands", 900, 150, 4},
    {"rows_wider_than_a_band_with_alpha", 65535, 8, 4},
    {"widest_colour", 65535, 8, 3},
    {"with_a_profile", 200, 50, 3, true},
};

class BandedWrite : public testing::TestWithParam<Shape> {};

// Each shape written on one thread and on the five of an arena: the same
// bytes, read back as written.
TEST_P(BandedWrite, ReadsBackAsWrittenWithTheSameBytesOnAnyThreads) {
  const Shape& shape = GetParam();
  Stored stored = FilterFriendly(shape.width, shape.height, shape.channels);
  Bitmap bitmap = BitmapOf(stored);
  const Bytes profile = shape.profile ? formats_fixture::SampleProfile() : Bytes{};
  for (Format format : {Format::kPng, Format::kTiff}) {
    SCOPED_TRACE(fmt::FormatName(format));
    const Bytes alone = Write(bitmap, format, profile, 1);
    tbb::task_arena arena(5);
    const Bytes shared = arena.execute([&] { return Write(bitmap, format, profile, 0); });
    EXPECT_EQ(alone, shared);

    const fmt::DecodedImage back = fmt::ReadImageBytes(shared);
    ASSERT_TRUE(back.status.ok()) << back.status.Describe();
    EXPECT_EQ(back.alpha, bitmap.alpha);
    EXPECT_EQ(back.iccProfile, profile);
    if (format != Format::kPng) {
      ASSERT_EQ(Width(back), shape.width);
      ASSERT_EQ(Height(back), shape.height);
      for (uint32_t y = 0; y < shape.height; ++y) {
        const uint8_t* row = stored.Row(y);
        for (uint32_t x = 0; x < shape.width; ++x) {
          const uint8_t* p = row + size_t{x} * shape.channels;
          const Rgb want = shape.channels == 1 ? Rgb{p[0], p[0], p[0]} : Rgb{p[0], p[1], p[2]};
          const Rgb got = PixelAt(*back.image, x, y);
          ASSERT_TRUE(Same(got, want, 0)) << x << "," << y << ": " << Show(got);
        }
      }
      continue;
    }
    spng_ihdr header{};
    EXPECT_EQ(SpngSamples(shared, header), stored.samples);
    EXPECT_EQ(header.width, shape.width);
    EXPECT_EQ(header.height, shape.height);
    const std::set<int> types = FilterTypes(shared, stored.RowBytes(), shape.height);
    if (shape.height >= 8 && shape.width >= 2) {
      EXPECT_EQ(types, (std::set<int>{0, 1, 2, 3, 4})) << "every filter is used";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BandedWrite, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& info) {
                           return std::string(info.param.name);
                         });

TEST(BandedWriteFailures, AFullDiskPartWayStopsTheBandsAndSaysWhy) {
  Stored stored = FilterFriendly(2000, 600, 3);
  Bitmap bitmap = BitmapOf(stored);
  for (Format format : {Format::kPng, Format::kTiff}) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    tbb::task_arena arena(4);
    const fmt::FormatStatus status =
        arena.execute([&] { return fmt::WriteImage(*bitmap.image, format, full); });
    std::fclose(full);
    EXPECT_EQ(status.error, fmt::FormatError::kWriteFailed) << fmt::FormatName(format);
    EXPECT_EQ(status.detail, "No space left on device") << fmt::FormatName(format);
  }
}

// libspng's own file for the same rows, with the same zlib strategy.
Bytes SpngFile(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(context, SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
  spng_ihdr header{};
  header.width = width;
  header.height = height;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(context, &header);
  EXPECT_EQ(spng_encode_image(context, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
            0);
  size_t size = 0;
  int error = 0;
  auto* buffer = static_cast<uint8_t*>(spng_get_png_buffer(context, &size, &error));
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  spng_ctx_free(context);
  return bytes;
}

TEST(BandedWriteSize, APictureTakesNoMoreRoomThanInLibspngsOwnFile) {
  const int width = 900, height = 700;
  const FruitScene scene = RenderFruitScene(width, height);
  Bitmap bitmap{ColourLayerToDib(width, height, scene.input), {}};
  const Bytes ours = Write(bitmap, Format::kPng, {}, 0);
  const Bytes theirs = SpngFile(scene.input, width, height);
  EXPECT_LE(ours.size(), theirs.size() * 101 / 100) << theirs.size();
}

}  // namespace
