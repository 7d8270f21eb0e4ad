/*
 * Decodes the JPEG file directly into the rows of a 24-bit bitmap, without a buffer in between.
 * libjpeg reports a fatal error through a callback that must not return, so the callback jumps
 * back into the loader, which releases the decoder and the file and gives null.
 */
#include "bench/sample_photo.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {

// The manager must stay the first member: libjpeg hands back only a pointer to it, which JumpOut
// casts to the whole struct.
struct ErrorExit {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void JumpOut(j_common_ptr decoder) {
  std::longjmp(reinterpret_cast<ErrorExit*>(decoder->err)->jump, 1);
}

}  // namespace

std::unique_ptr<DibImage> LoadSamplePhoto() {
  const char* path = std::getenv("HIGHLIGHTS_PHOTO");
  if (path == nullptr) return nullptr;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  jpeg_decompress_struct decoder;
  ErrorExit errors;
  decoder.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JumpOut;
  std::unique_ptr<DibImage> image;
  // Set before the first decoder call that can fail, since JumpOut needs a filled jump buffer.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&decoder);
    std::fclose(file);
    return nullptr;
  }
  jpeg_create_decompress(&decoder);
  jpeg_stdio_src(&decoder, file);
  jpeg_read_header(&decoder, TRUE);
  decoder.out_color_space = JCS_EXT_BGR;  // the bitmap's own sample order
  jpeg_start_decompress(&decoder);
  const int32_t width = static_cast<int32_t>(decoder.output_width);
  const int32_t height = static_cast<int32_t>(decoder.output_height);
  image = std::make_unique<DibImage>(width, height, 24, kFileTypeBmp);
  if (image->pixels != nullptr) {
    // Each read advances output_scanline, so in a picture of 3000 lines the first goes to row 2999
    // and the last to row 0.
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
