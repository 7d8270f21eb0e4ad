/*
 * Decodes JPEG files into 24-bit bottom-up bitmaps and enlarges small ones by integer bilinear
 * interpolation. Both photograph loaders take their path from the environment and go through the
 * same decoder, where a libjpeg error jumps back to one cleanup point and comes out as null. The
 * colours photograph then gets a scale factor from its pixel count, and the scaler works out index
 * and weight tables per axis before blending any pixel.
 */
#include "bench/sample_photo.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace highlights;

namespace {

// `manager` has to stay the first member: libjpeg hands back only a pointer to it, which JumpOut
// casts to the whole struct to reach `jump`.
struct ErrorExit {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit never return, and its default ends the process; the jump
// returns control to LoadJpeg instead.
void JumpOut(j_common_ptr decoder) {
  std::longjmp(reinterpret_cast<ErrorExit*>(decoder->err)->jump, 1);
}

}  // namespace

std::unique_ptr<DibImage> LoadJpeg(const char* path) {
  if (path == nullptr) return nullptr;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  jpeg_decompress_struct decoder;
  ErrorExit errors;
  decoder.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JumpOut;
  std::unique_ptr<DibImage> image;
  // Zero on the direct call; an error raised by a later libjpeg call arrives here with 1.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&decoder);
    std::fclose(file);
    return nullptr;
  }
  jpeg_create_decompress(&decoder);
  jpeg_stdio_src(&decoder, file);
  jpeg_read_header(&decoder, TRUE);
  // Set between the two calls because jpeg_read_header resets it to a default and
  // jpeg_start_decompress acts on it.
  decoder.out_color_space = JCS_EXT_BGR;  // the bitmap's own sample order
  jpeg_start_decompress(&decoder);
  const int32_t width = static_cast<int32_t>(decoder.output_width);
  const int32_t height = static_cast<int32_t>(decoder.output_height);
  image = std::make_unique<DibImage>(width, height, 24, kFileTypeBmp);
  if (image->pixels != nullptr) {
    while (decoder.output_scanline < decoder.output_height) {
      // Bitmap rows are stored bottom row first.
      JSAMPROW row =
          image->pixels +
          static_cast<size_t>(height - 1 - static_cast<int32_t>(decoder.output_scanline)) *
              image->rowStride;
      jpeg_read_scanlines(&decoder, &row, 1);
    }
  }
  jpeg_finish_decompress(&decoder);
  jpeg_destroy_decompress(&decoder);
  std::fclose(file);
  if (image->pixels == nullptr) return nullptr;
  return image;
}

std::unique_ptr<DibImage> LoadSamplePhoto() { return LoadJpeg(std::getenv("HIGHLIGHTS_PHOTO")); }

std::unique_ptr<DibImage> LoadColoursPhoto() {
  std::unique_ptr<DibImage> photo = LoadJpeg(std::getenv("HIGHLIGHTS_COLOURS_PHOTO"));
  if (photo == nullptr) return nullptr;
  const double width = photo->header.biWidth, height = photo->header.biHeight;
  // Pixels grow with the square of the factor, hence the root: 2000x1500 gives sqrt(12/3) = 2, so
  // 4000x3000. Rounding both sides up keeps the product from falling below the target.
  const double factor = std::sqrt(static_cast<double>(kColoursPhotoPixels) / (width * height));
  if (factor <= 1.0) return photo;
  return ScaledBilinear(*photo, static_cast<int32_t>(std::ceil(width * factor)),
                        static_cast<int32_t>(std::ceil(height * factor)));
}

namespace {

// Where each output position of one axis falls among the input's: the
// lower input index and the weight of the next one, in 1/256ths.
struct Tap {
  int32_t index;
  int32_t weight;
};

// From 2 to 4 the positions are -64, 64, 192 and 320; clamped to 0..256 they give index 0 with
// weights 0, 64 and 192, then index 1 with weight 0.
std::vector<Tap> Taps(int32_t from, int32_t to) {
  std::vector<Tap> taps(static_cast<size_t>(to));
  for (int32_t i = 0; i < to; ++i) {
    // The centre of output i, (i + 1/2) from / to - 1/2, in 1/256ths.
    const int64_t at = ((2 * int64_t{i} + 1) * from * 256 / to - 256) / 2;
    const int64_t clamped = std::clamp<int64_t>(at, 0, int64_t{from - 1} * 256);
    taps[static_cast<size_t>(i)] = {static_cast<int32_t>(clamped / 256),
                                    static_cast<int32_t>(clamped % 256)};
  }
  return taps;
}

}  // namespace

std::unique_ptr<DibImage> ScaledBilinear(const DibImage& image, int32_t width, int32_t height) {
  auto scaled = std::make_unique<DibImage>(width, height, 24, kFileTypeBmp);
  if (scaled->pixels == nullptr) return nullptr;
  const int32_t fromWidth = image.header.biWidth, fromHeight = image.header.biHeight;
  const std::vector<Tap> across = Taps(fromWidth, width), down = Taps(fromHeight, height);
  // Rows are stored bottom row first, on both sides alike.
  for (int32_t y = 0; y < height; ++y) {
    const Tap v = down[static_cast<size_t>(y)];
    const uint8_t* upper = image.pixels + static_cast<size_t>(v.index) * image.rowStride;
    // At the last row the weight is 0, but the next row would still be read, so the index stops at
    // the edge.
    const uint8_t* lower =
        image.pixels + static_cast<size_t>(std::min(v.index + 1, fromHeight - 1)) * image.rowStride;
    uint8_t* out = scaled->pixels + static_cast<size_t>(y) * scaled->rowStride;
    for (int32_t x = 0; x < width; ++x) {
      const Tap h = across[static_cast<size_t>(x)];
      const size_t left = 3 * static_cast<size_t>(h.index);
      const size_t right = 3 * static_cast<size_t>(std::min(h.index + 1, fromWidth - 1));
      for (size_t c = 0; c < 3; ++c) {
        const int32_t top = upper[left + c] * (256 - h.weight) + upper[right + c] * h.weight;
        const int32_t bottom = lower[left + c] * (256 - h.weight) + lower[right + c] * h.weight;
        // The weights multiply to 65536 in total, so the sum is at most 255 * 65536 and fits 32
        // bits. Samples 10 and 20 at weights 64 across and 0 down give 3200 * 256 = 819200, which
        // rounds to 13.
        const int32_t value = top * (256 - v.weight) + bottom * v.weight;
        out[3 * static_cast<size_t>(x) + c] = static_cast<uint8_t>((value + (1 << 15)) >> 16);
      }
    }
  }
  return scaled;
}
