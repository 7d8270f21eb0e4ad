// image_strip: puts pictures of one height side by side into one file, in
// the format its name asks for; with a single input it converts a picture.
// Reads and writes through the project's own format reader and writer.
//
//   image_strip [--quality Q] OUTPUT INPUT...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/dib_image.h"
#include "image/formats/image_formats.h"
#include "image/palette_widening.h"
#include "image/replacing_file.h"

using namespace highlights;

namespace {

namespace fmt = highlights::formats;

int Fail(const std::string& message) {
  std::fprintf(stderr, "image_strip: %s\n", message.c_str());
  return 1;
}

// A 24-bit form of what was read (BMP palette pictures keep their palette).
std::unique_ptr<DibImage> TrueColour(std::unique_ptr<DibImage> image) {
  if (image->header.biBitCount == 24) return image;
  return std::unique_ptr<DibImage>(WidenToTrueColour(*image));
}

}  // namespace

int main(int argc, char** argv) {
  int quality = 95;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--quality") == 0) {
    quality = std::atoi(argv[2]);
    first = 3;
  }
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: %s [--quality Q] OUTPUT INPUT...\n", argv[0]);
    return 2;
  }
  const char* outputPath = argv[first];
  const std::optional<fmt::Format> format = fmt::FormatForPath(outputPath);
  if (!format) return Fail(std::string("unknown output extension: ") + outputPath);

  std::vector<std::unique_ptr<DibImage>> pictures;
  int32_t width = 0;
  for (int i = first + 1; i < argc; ++i) {
    fmt::DecodedImage decoded = fmt::ReadImageFile(argv[i]);
    if (!decoded.status.ok()) return Fail(std::string(argv[i]) + ": " + decoded.status.Describe());
    pictures.push_back(TrueColour(std::move(decoded.image)));
    if (pictures.back() == nullptr) return Fail("out of memory");
    if (pictures.back()->header.biHeight != pictures.front()->header.biHeight) {
      return Fail(std::string(argv[i]) + ": not as high as the first picture");
    }
    width += pictures.back()->header.biWidth;
  }

  const int32_t height = pictures.front()->header.biHeight;
  DibImage strip(width, height, 24, kFileTypeBmp);
  if (strip.pixels == nullptr) return Fail("out of memory");
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* out = strip.pixels + static_cast<size_t>(y) * strip.rowStride;
    for (const auto& picture : pictures) {
      const size_t bytes = static_cast<size_t>(picture->header.biWidth) * 3;
      std::memcpy(out, picture->pixels + static_cast<size_t>(y) * picture->rowStride, bytes);
      out += bytes;
    }
  }

  highlights::PendingOutput output(outputPath);
  if (output.stream() == nullptr) return Fail(std::string(outputPath) + ": " + output.Reason());
  const fmt::FormatStatus written =
      fmt::WriteImage(strip, *format, output.stream(), {.quality = quality});
  if (!written.ok()) return Fail(std::string(outputPath) + ": " + written.Describe());
  if (!output.Commit()) return Fail(std::string(outputPath) + ": " + output.Reason());
  return 0;
}
