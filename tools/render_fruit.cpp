// Renders the synthetic fruit still life, or with --scene one of the truth
// scenes (tools/truth_scenes.h), to a 24-bit BMP file and, with --truth, its
// true diffuse and specular layers beside it.
//
//   render_fruit [--size WIDTHxHEIGHT] [--scene NAME] [--truth] OUTPUT.bmp
//
// With OUTPUT images/fruit.bmp the layers are images/fruit_diffuse.bmp (24-bit)
// and images/fruit_specular.bmp (8-bit grey). The default size is 640x480.
#include <cstdio>
#include <cstring>
#include <string>

#include "image/dib_image.h"
#include "tools/fruit_scene.h"
#include "tools/truth_scenes.h"

using namespace highlights;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: render_fruit [--size WIDTHxHEIGHT] [--scene NAME] [--truth] OUTPUT.bmp\n");
  return 2;
}

std::string WithSuffix(const std::string& path, const char* suffix) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of('/');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return hasExtension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix + ".bmp";
}

bool Save(DibImage* image, const std::string& path) {
  if (image != nullptr && image->Save(path.c_str(), kFileTypeBmp)) return true;
  std::fprintf(stderr, "render_fruit: cannot write '%s'\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 640;
  int height = 480;
  bool truth = false;
  const char* output = nullptr;
  const char* sceneName = "fruit";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--truth") == 0) {
      truth = true;
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      char tail = 0;
      if (std::sscanf(argv[++i], "%dx%d%c", &width, &height, &tail) != 2 || width < 1 ||
          height < 1 || width > 65535 || height > 65535) {
        return Usage();
      }
    } else if (std::strcmp(argv[i], "--scene") == 0 && i + 1 < argc) {
      sceneName = argv[++i];
    } else if (argv[i][0] != '-' && output == nullptr) {
      output = argv[i];
    } else {
      return Usage();
    }
  }
  if (output == nullptr) return Usage();

  highlights::TruthScene scene;
  if (!highlights::RenderTruthScene(sceneName, width, height, scene)) {
    std::fprintf(stderr, "render_fruit: cannot render the scene '%s'\n", sceneName);
    return 1;
  }
  bool saved = Save(ColourLayerToDib(width, height, scene.input).get(), output);
  if (truth) {
    saved = Save(ColourLayerToDib(width, height, scene.diffuse).get(),
                 WithSuffix(output, "_diffuse")) &&
            saved;
    saved = Save(GreyLayerToDib(width, height, scene.specular).get(),
                 WithSuffix(output, "_specular")) &&
            saved;
  }
  return saved ? 0 : 1;
}
