/*
 * Turns row-major RGB samples into a bitmap, hands it to the separation run and collects what the
 * run writes in byte vectors instead of files. The output names in the request are labels rather
 * than paths, and the writer tells the two layers apart by comparing the name it receives with
 * kDiffuseName.
 */
#include "tools/memory_separation.h"

#include <cstring>
#include <memory>
#include <utility>

#include "image/dib_image.h"
#include "tools/fruit_scene.h"

namespace highlights {
namespace {

constexpr const char* kDiffuseName = "diffuse";

// Keeps the run's two outputs in memory as row-major layers.
class MemoryWriter : public OutputWriter {
 public:
  explicit MemoryWriter(SeparatedLayers& layers) : layers_(layers) {}

  // A name other than kDiffuseName selects the specular layer and is read as one byte a pixel; the
  // diffuse bitmap must hold three. The message buffer stays untouched.
  bool Write(DibImage& image, const char* path, char (&)[256]) override {
    const bool isDiffuse = std::strcmp(path, kDiffuseName) == 0;
    const int width = image.header.biWidth, height = image.header.biHeight;
    const int channels = isDiffuse ? 3 : 1;
    std::vector<uint8_t>& out = isDiffuse ? layers_.diffuse : layers_.specular;
    out.assign(static_cast<size_t>(width) * height * channels, 0);
    for (int row = 0; row < height; ++row) {
      // Bitmaps keep the bottom row first and colour as blue, green, red.
      const uint8_t* in = image.pixels + static_cast<size_t>(height - 1 - row) * image.rowStride;
      uint8_t* to = out.data() + static_cast<size_t>(row) * width * channels;
      for (int x = 0; x < width; ++x) {
        if (isDiffuse) {
          to[3 * x] = in[3 * x + 2];
          to[3 * x + 1] = in[3 * x + 1];
          to[3 * x + 2] = in[3 * x];
        } else {
          to[x] = in[x];
        }
      }
    }
    return true;
  }

 private:
  SeparatedLayers& layers_;
};

}  // namespace

// The writer fills the caller's layers directly, so after a false result they may hold old or
// partial data.
bool SeparateInMemory(int width, int height, const std::vector<uint8_t>& rgb, Method method,
                      SeparatedLayers& layers) {
  std::unique_ptr<DibImage> image = ColourLayerToDib(width, height, rgb);
  if (image == nullptr) return false;
  SeparationRequest request{"memory", kDiffuseName, "specular", 0.5, 0.3};
  request.method = method;
  MemoryWriter writer(layers);
  return SeparateLoadedImage(std::move(image), request, writer).error == Error::kNone;
}

}  // namespace highlights
