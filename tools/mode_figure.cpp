// Draws the two separation methods side by side, one row per picture:
// the input, the ratio method's diffuse image, the gentle method's diffuse
// image and the gentle method's specular layer.
//
//   mode_figure OUTPUT.png [--width W] [--crop X,Y,W,H] (--scene NAME | --photo FILE)...
//
// A scene is one of the truth scenes, rendered W pixels wide at 4:3. A
// photograph (any format the tools read) is read through the tools' own
// reader, shrunk by averaging by the largest of 2, 4 and 8 that keeps it at
// least W pixels wide, separated at that size, and every panel is then
// shrunk to W pixels wide by averaging; with --crop before it, it is
// separated at its full size and the panels show that rectangle of it. The
// figure is written by the tools' own PNG writer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/dib_image.h"
#include "image/formats/image_formats.h"
#include "image/palette_widening.h"
#include "tools/fruit_scene.h"
#include "tools/memory_separation.h"
#include "tools/truth_scenes.h"

using namespace highlights;

namespace {

namespace fmt = highlights::formats;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // row-major, top row first
};

// Shrinks by averaging over the source pixels each output pixel covers.
Picture Shrunk(const Picture& in, int width) {
  if (in.width <= width) return in;
  Picture out;
  out.width = width;
  out.height = std::max(1, static_cast<int>(static_cast<long>(in.height) * width / in.width));
  out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 0);
  for (int y = 0; y < out.height; ++y) {
    const int y0 = static_cast<int>(static_cast<long>(y) * in.height / out.height);
    const int y1 =
        std::max(y0 + 1, static_cast<int>(static_cast<long>(y + 1) * in.height / out.height));
    for (int x = 0; x < out.width; ++x) {
      const int x0 = static_cast<int>(static_cast<long>(x) * in.width / out.width);
      const int x1 =
          std::max(x0 + 1, static_cast<int>(static_cast<long>(x + 1) * in.width / out.width));
      for (int c = 0; c < 3; ++c) {
        long sum = 0;
        for (int sy = y0; sy < y1; ++sy) {
          for (int sx = x0; sx < x1; ++sx)
            sum += in.rgb[(static_cast<size_t>(sy) * in.width + sx) * 3 + c];
        }
        const long count = static_cast<long>(y1 - y0) * (x1 - x0);
        out.rgb[(static_cast<size_t>(y) * out.width + x) * 3 + c] =
            static_cast<uint8_t>((sum + count / 2) / count);
      }
    }
  }
  return out;
}

// The picture in a file of any format the tools read, upright, shrunk by
// averaging by the largest of 2, 4 and 8 that keeps it at least `minWidth`
// pixels wide: a photograph is separated at about the size it is shown.
bool ReadPhoto(const char* path, int minWidth, Picture& picture) {
  fmt::DecodedImage decoded = fmt::ReadImageFile(path);
  if (!decoded.status.ok()) {
    std::fprintf(stderr, "mode_figure: %s: %s\n", path, decoded.status.Describe().c_str());
    return false;
  }
  std::unique_ptr<DibImage> image = std::move(decoded.image);
  if (image->header.biBitCount != 24) image.reset(WidenToTrueColour(*image));
  if (image == nullptr) return false;
  Picture full{image->header.biWidth, image->header.biHeight, {}};
  full.rgb.resize(static_cast<size_t>(full.width) * full.height * 3);
  for (int row = 0; row < full.height; ++row) {
    // Bitmaps keep the bottom row first and colour as blue, green, red.
    const uint8_t* in =
        image->pixels + static_cast<size_t>(full.height - 1 - row) * image->rowStride;
    uint8_t* out = full.rgb.data() + static_cast<size_t>(row) * full.width * 3;
    for (int x = 0; x < full.width; ++x) {
      out[3 * x] = in[3 * x + 2];
      out[3 * x + 1] = in[3 * x + 1];
      out[3 * x + 2] = in[3 * x];
    }
  }
  int factor = 1;
  while (factor < 8 && full.width / (2 * factor) >= minWidth) factor *= 2;
  picture = Shrunk(full, full.width / factor);
  return true;
}

Picture FromGrey(int width, int height, const std::vector<uint8_t>& grey) {
  Picture picture{width, height, std::vector<uint8_t>(grey.size() * 3)};
  for (size_t p = 0; p < grey.size(); ++p) {
    picture.rgb[3 * p] = picture.rgb[3 * p + 1] = picture.rgb[3 * p + 2] = grey[p];
  }
  return picture;
}

struct Crop {
  int x = 0, y = 0, width = 0, height = 0;  // width 0: the whole picture
};

// The rectangle of a picture, clipped to it.
Picture Cropped(const Picture& in, const Crop& crop) {
  if (crop.width == 0) return in;
  const int x0 = std::clamp(crop.x, 0, in.width), y0 = std::clamp(crop.y, 0, in.height);
  const int x1 = std::clamp(crop.x + crop.width, x0, in.width);
  const int y1 = std::clamp(crop.y + crop.height, y0, in.height);
  Picture out{x1 - x0, y1 - y0, {}};
  for (int y = y0; y < y1; ++y) {
    const uint8_t* row = &in.rgb[(static_cast<size_t>(y) * in.width + x0) * 3];
    out.rgb.insert(out.rgb.end(), row, row + static_cast<size_t>(out.width) * 3);
  }
  return out;
}

// One row of the figure: the four panels of a picture, each `width` wide.
bool AppendRow(const Picture& input, int width, const Crop& crop, Picture& figure) {
  highlights::SeparatedLayers byRatio, gently;
  if (!highlights::SeparateInMemory(input.width, input.height, input.rgb,
                                    highlights::Method::kRatio, byRatio) ||
      !highlights::SeparateInMemory(input.width, input.height, input.rgb,
                                    highlights::Method::kGentle, gently)) {
    return false;
  }
  const Picture panels[4] = {
      Shrunk(Cropped(input, crop), width),
      Shrunk(Cropped({input.width, input.height, byRatio.diffuse}, crop), width),
      Shrunk(Cropped({input.width, input.height, gently.diffuse}, crop), width),
      Shrunk(Cropped(FromGrey(input.width, input.height, gently.specular), crop), width),
  };
  constexpr int kGap = 4;
  const int rowWidth = 4 * width + 3 * kGap;
  const int top = figure.height == 0 ? 0 : figure.height + kGap;
  figure.width = rowWidth;
  figure.height = top + panels[0].height;
  figure.rgb.resize(static_cast<size_t>(figure.width) * figure.height * 3, 255);
  for (int i = 0; i < 4; ++i) {
    for (int y = 0; y < panels[i].height; ++y) {
      std::memcpy(&figure.rgb[(static_cast<size_t>(top + y) * rowWidth + i * (width + kGap)) * 3],
                  &panels[i].rgb[static_cast<size_t>(y) * panels[i].width * 3],
                  static_cast<size_t>(panels[i].width) * 3);
    }
  }
  return true;
}

bool WritePng(const char* path, const Picture& picture) {
  const std::unique_ptr<DibImage> image =
      ColourLayerToDib(picture.width, picture.height, picture.rgb);
  if (image == nullptr) return false;
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const fmt::FormatStatus status = fmt::WriteImage(*image, fmt::Format::kPng, file);
  return std::fclose(file) == 0 && status.ok();
}

int Usage() {
  std::fprintf(stderr,
               "usage: mode_figure OUTPUT.png [--width W] [--crop X,Y,W,H] (--scene NAME | "
               "--photo FILE)...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage();
  const char* output = argv[1];
  int width = 400;
  Crop crop;
  Picture figure;
  for (int i = 2; i < argc; ++i) {
    if (i + 1 >= argc) return Usage();
    const std::string option = argv[i];
    const char* value = argv[++i];
    Picture input;
    if (option == "--width") {
      width = std::atoi(value);
      if (width < 16 || width > 4000) return Usage();
      continue;
    } else if (option == "--crop") {
      if (std::sscanf(value, "%d,%d,%d,%d", &crop.x, &crop.y, &crop.width, &crop.height) != 4 ||
          crop.width < 1 || crop.height < 1) {
        return Usage();
      }
      continue;
    } else if (option == "--scene") {
      highlights::TruthScene scene;
      if (!highlights::RenderTruthScene(value, width, width * 3 / 4, scene)) {
        std::fprintf(stderr, "mode_figure: unknown scene '%s'\n", value);
        return 1;
      }
      input = {scene.width, scene.height, scene.input};
    } else if (option == "--photo") {
      // A cropped photograph is separated at its full size.
      if (!ReadPhoto(value, crop.width == 0 ? width : 1 << 30, input)) return 1;
    } else {
      return Usage();
    }
    const bool cropped = option == "--photo" && crop.width != 0;
    if (!AppendRow(input, width, cropped ? crop : Crop{}, figure)) {
      std::fprintf(stderr, "mode_figure: the separation failed on '%s'\n", value);
      return 1;
    }
    if (cropped) crop = Crop{};
  }
  if (figure.height == 0) return Usage();
  if (!WritePng(output, figure)) {
    std::fprintf(stderr, "mode_figure: cannot write '%s'\n", output);
    return 1;
  }
  return 0;
}
