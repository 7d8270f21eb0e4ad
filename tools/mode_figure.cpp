// Draws the two separation methods side by side, one row per picture:
// the input, the default method's diffuse image, the gentle method's diffuse
// image and the gentle method's specular layer.
//
//   mode_figure OUTPUT.png [--width W] (--scene NAME | --photo FILE.jpg)...
//
// A scene is one of the truth scenes, rendered W pixels wide at 4:3. A
// photograph is decoded at the smallest of the codec's reduced scales that
// keeps it at least W pixels wide, separated at that size, and every panel
// is then shrunk to W pixels wide by averaging.
#include <spng.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The codec's header needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "tools/memory_separation.h"
#include "tools/truth_scenes.h"

namespace {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // row-major, top row first
};

struct JpegErrorExit {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrorExit*>(info->err)->jump, 1);
}

bool ReadJpeg(const char* path, int minWidth, Picture& picture) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  JpegErrorExit error;
  jpeg_decompress_struct decoder;
  decoder.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&decoder);
    std::fclose(file);
    return false;
  }
  jpeg_create_decompress(&decoder);
  jpeg_stdio_src(&decoder, file);
  jpeg_read_header(&decoder, TRUE);
  decoder.out_color_space = JCS_RGB;
  decoder.scale_num = 1;
  decoder.scale_denom = 1;
  while (decoder.scale_denom < 8 &&
         decoder.image_width / (2 * decoder.scale_denom) >= static_cast<JDIMENSION>(minWidth)) {
    decoder.scale_denom *= 2;
  }
  jpeg_start_decompress(&decoder);
  picture.width = static_cast<int>(decoder.output_width);
  picture.height = static_cast<int>(decoder.output_height);
  picture.rgb.assign(static_cast<size_t>(picture.width) * picture.height * 3, 0);
  while (decoder.output_scanline < decoder.output_height) {
    JSAMPROW row =
        picture.rgb.data() + static_cast<size_t>(decoder.output_scanline) * picture.width * 3;
    jpeg_read_scanlines(&decoder, &row, 1);
  }
  jpeg_finish_decompress(&decoder);
  jpeg_destroy_decompress(&decoder);
  std::fclose(file);
  return true;
}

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

Picture FromGrey(int width, int height, const std::vector<uint8_t>& grey) {
  Picture picture{width, height, std::vector<uint8_t>(grey.size() * 3)};
  for (size_t p = 0; p < grey.size(); ++p) {
    picture.rgb[3 * p] = picture.rgb[3 * p + 1] = picture.rgb[3 * p + 2] = grey[p];
  }
  return picture;
}

// One row of the figure: the four panels of a picture, each `width` wide.
bool AppendRow(const Picture& input, int width, Picture& figure) {
  highlights::SeparatedLayers byDefault, gently;
  if (!highlights::SeparateInMemory(input.width, input.height, input.rgb,
                                    highlights::SeparationMethod::kDefault, byDefault) ||
      !highlights::SeparateInMemory(input.width, input.height, input.rgb, highlights::SeparationMethod::kGentle,
                                    gently)) {
    return false;
  }
  const Picture panels[4] = {
      Shrunk(input, width),
      Shrunk({input.width, input.height, byDefault.diffuse}, width),
      Shrunk({input.width, input.height, gently.diffuse}, width),
      Shrunk(FromGrey(input.width, input.height, gently.specular), width),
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
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_png_file(context, file);
  spng_ihdr header{};
  header.width = static_cast<uint32_t>(picture.width);
  header.height = static_cast<uint32_t>(picture.height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(context, &header);
  const int status = spng_encode_image(context, picture.rgb.data(), picture.rgb.size(),
                                       SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  spng_ctx_free(context);
  return std::fclose(file) == 0 && status == 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: mode_figure OUTPUT.png [--width W] (--scene NAME | --photo FILE.jpg)...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage();
  const char* output = argv[1];
  int width = 400;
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
    } else if (option == "--scene") {
      highlights::TruthScene scene;
      if (!highlights::RenderTruthScene(value, width, width * 3 / 4, scene)) {
        std::fprintf(stderr, "mode_figure: unknown scene '%s'\n", value);
        return 1;
      }
      input = {scene.width, scene.height, scene.input};
    } else if (option == "--photo") {
      if (!ReadJpeg(value, width, input)) {
        std::fprintf(stderr, "mode_figure: cannot read the JPEG file '%s'\n", value);
        return 1;
      }
    } else {
      return Usage();
    }
    if (!AppendRow(input, width, figure)) {
      std::fprintf(stderr, "mode_figure: the separation failed on '%s'\n", value);
      return 1;
    }
  }
  if (figure.height == 0) return Usage();
  if (!WritePng(output, figure)) {
    std::fprintf(stderr, "mode_figure: cannot write '%s'\n", output);
    return 1;
  }
  return 0;
}
