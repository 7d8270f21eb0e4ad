// How close each separation method comes to the truth on the rendered truth
// scenes, side by side with leaving the picture as it is.
//
//   separation_quality [--size WIDTHxHEIGHT] [--markdown] [SCENE...]
//
// For every scene and method it prints
//   psnr      diffuse PSNR against the true diffuse layer, all pixels (dB)
//   psnr_sp   the same over the pixels whose true specular is above 0
//   harm      share of the pixels whose true specular is 0 whose output
//             differs from the input by more than 8 levels in any sample
//   recall    sum of min(output specular, true specular) / sum of true specular
// Both methods run through the separation run, as the tools run them.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/separation_figures.h"

namespace {

using highlights::TruthScene;

using highlights::SeparatedLayers;

std::string Decibels(double value) {
  if (std::isnan(value)) return "-";
  if (std::isinf(value)) return "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string Percent(double share) {
  if (std::isnan(share)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %%", 100.0 * share);
  return text;
}

int Usage() {
  std::fprintf(stderr, "usage: separation_quality [--size WIDTHxHEIGHT] [--markdown] [SCENE...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 640, height = 480;
  bool markdown = false;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--markdown") == 0) {
      markdown = true;
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      char tail = 0;
      if (std::sscanf(argv[++i], "%dx%d%c", &width, &height, &tail) != 2 || width < 1 ||
          height < 1 || width > 8000 || height > 8000) {
        return Usage();
      }
    } else if (argv[i][0] != '-') {
      names.emplace_back(argv[i]);
    } else {
      return Usage();
    }
  }
  if (names.empty()) names = highlights::TruthSceneNames();

  const char* format =
      markdown ? "| %s | %s | %s | %s | %s | %s |\n" : "%-13s %-8s %8s %8s %9s %9s\n";
  std::printf(format, "scene", "method", "psnr", "psnr_sp", "harm", "recall");
  if (markdown) std::printf("|---|---|---:|---:|---:|---:|\n");
  for (const std::string& name : names) {
    TruthScene scene;
    if (!highlights::RenderTruthScene(name, width, height, scene)) {
      std::fprintf(stderr, "separation_quality: cannot render scene '%s'\n", name.c_str());
      return 1;
    }
    struct Row {
      const char* label;
      SeparatedLayers layers;
    };
    std::vector<Row> rows;
    rows.push_back({"as-is", {scene.input, std::vector<uint8_t>(scene.specular.size(), 0)}});
    for (const auto& [label, method] : {std::pair{"default", highlights::SeparationMethod::kDefault},
                                        std::pair{"gentle", highlights::SeparationMethod::kGentle}}) {
      Row row{label, {}};
      if (!highlights::SeparateInMemory(scene.width, scene.height, scene.input, method,
                                        row.layers)) {
        std::fprintf(stderr, "separation_quality: %s failed on '%s'\n", label, name.c_str());
        return 1;
      }
      rows.push_back(std::move(row));
    }
    for (const Row& row : rows) {
      const highlights::SeparationFigures f = highlights::MeasureSeparation(scene, row.layers);
      std::printf(format, name.c_str(), row.label, Decibels(f.psnr).c_str(),
                  Decibels(f.psnrSpecular).c_str(), Percent(f.harm).c_str(),
                  Percent(f.recall).c_str());
    }
  }
  return 0;
}
