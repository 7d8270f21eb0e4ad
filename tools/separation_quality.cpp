// How close each separation method comes to the truth, side by side with
// leaving the picture as it is: on the rendered truth scenes, and on real
// photographs.
//
//   separation_quality [--size WIDTHxHEIGHT] [--markdown] [SCENE...]
//   separation_quality --photos [DIR] [--no-scenes] [--photo NAME]... [--save-cases DIR]
//
// For every scene and method it prints
//   psnr      diffuse PSNR against the true diffuse layer, all pixels (dB)
//   psnr_sp   the same over the pixels whose true specular is above 0
//   harm      share of the pixels whose true specular is 0 whose output
//             differs from the input by more than 8 levels in any sample
//   recall    sum of min(output specular, true specular) / sum of true specular
//
// With --photos it also measures the photograph set (tools/photo_quality.h)
// in DIR, the backgrounds folder of Debian's mate-backgrounds package; with
// no DIR it fetches the package (tools/fetch-sample-photos.sh). For every
// photograph as it is, at full size:
//   changed   share of pixels whose output differs by more than 8 in a sample
//   holes     changed pixels made darker than everything unchanged near them,
//             as 8-connected regions per Mpixel
// and for the photograph scaled to 1600 pixels wide with 40 known white
// highlights added, saved as PNG and as JPEG at quality 92:
//   recall    sum of min(output specular, S) / sum of S over S > 4
//   psnr      diffuse output against the true picture over S > 4 (dB); gain,
//             the same less that of the input itself
//   harm      share of the S < 1 pixels whose output differs by more than 8
//   dark      share of the S > 4 pixels whose output luminance lies more
//             than 12 below the true picture's
// Every method runs through the separation run, as the tools run them.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/photo_quality.h"
#include "tools/separation_figures.h"
#include "tools/truth_scenes.h"

namespace {

using highlights::SeparatedLayers;
using highlights::TruthScene;

struct NamedMethod {
  const char* label;
  highlights::Method method;
};
constexpr NamedMethod kMethods[] = {{"ratio", highlights::Method::kRatio},
                                    {"gentle", highlights::Method::kGentle}};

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

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

int Usage() {
  std::fprintf(stderr,
               "usage: separation_quality [--size WIDTHxHEIGHT] [--markdown] [SCENE...]\n"
               "       separation_quality --photos [DIR] [--no-scenes] [--photo NAME]... "
               "[--save-cases DIR]\n");
  return 2;
}

// Prints rows as a plain or a Markdown table.
class Table {
 public:
  Table(bool markdown, std::vector<std::string> header) : markdown_(markdown) {
    Row(header);
    if (markdown_) {
      std::string rule = "|";
      for (size_t i = 0; i < header.size(); ++i) rule += i < 2 ? "---|" : "---:|";
      std::printf("%s\n", rule.c_str());
    }
  }
  void Row(const std::vector<std::string>& cells) const {
    for (size_t i = 0; i < cells.size(); ++i) {
      if (markdown_) {
        std::printf("| %s ", cells[i].c_str());
      } else {
        std::printf(i < 3 ? "%-13s" : "%11s", cells[i].c_str());
      }
    }
    std::printf(markdown_ ? "|\n" : "\n");
  }

 private:
  bool markdown_;
};

bool Separate(int width, int height, const std::vector<uint8_t>& rgb, highlights::Method method,
              SeparatedLayers& layers) {
  return highlights::SeparateInMemory(width, height, rgb, method, layers);
}

int MeasureScenes(int width, int height, bool markdown, std::vector<std::string> names) {
  if (names.empty()) names = highlights::TruthSceneNames();
  Table table(markdown, {"scene", "method", "psnr", "psnr_sp", "harm", "recall"});
  for (const std::string& name : names) {
    TruthScene scene;
    if (!highlights::RenderTruthScene(name, width, height, scene)) {
      std::fprintf(stderr, "separation_quality: cannot render scene '%s'\n", name.c_str());
      return 1;
    }
    std::vector<std::pair<std::string, SeparatedLayers>> rows;
    rows.push_back({"as-is", {scene.input, std::vector<uint8_t>(scene.specular.size(), 0)}});
    for (const NamedMethod& m : kMethods) {
      SeparatedLayers layers;
      if (!Separate(scene.width, scene.height, scene.input, m.method, layers)) {
        std::fprintf(stderr, "separation_quality: %s failed on '%s'\n", m.label, name.c_str());
        return 1;
      }
      rows.push_back({m.label, std::move(layers)});
    }
    for (const auto& [label, layers] : rows) {
      const highlights::SeparationFigures f = highlights::MeasureSeparation(scene, layers);
      table.Row({name, label, Decibels(f.psnr), Decibels(f.psnrSpecular), Percent(f.harm),
                 Percent(f.recall)});
    }
  }
  return 0;
}

// The folder of the photograph set, fetched when not given.
std::string FetchPhotos() {
  const std::string command = std::string(HIGHLIGHTS_SOURCE_DIR) +
                              "/tools/fetch-sample-photos.sh --set " HIGHLIGHTS_BINARY_DIR
                              "/photos";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[4096] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  if (pclose(pipe) != 0 || !got) return "";
  std::string dir = line;
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
  return dir;
}

struct Averages {
  double recall = 0, gain = 0, harm = 0, dark = 0;
  int count = 0;
};

int MeasurePhotos(const std::string& dir, bool markdown, const std::vector<std::string>& only,
                  const std::string& saveDir) {
  using namespace highlights;
  // Each photograph's highlights are seeded by its place in the whole set,
  // so that a case is the same whether or not the others are measured.
  std::vector<SamplePhoto> photos;
  std::vector<uint64_t> seeds;
  for (size_t k = 0; k < SamplePhotos().size(); ++k) {
    const SamplePhoto& photo = SamplePhotos()[k];
    bool wanted = only.empty();
    for (const std::string& name : only) wanted = wanted || name == photo.name;
    if (!wanted) continue;
    photos.push_back(photo);
    seeds.push_back(1000 + k);
  }
  std::vector<ColourPicture> pictures;
  for (const SamplePhoto& photo : photos) {
    ColourPicture picture;
    std::string reason;
    if (!ReadColourPicture(dir + "/" + photo.path, picture, reason)) {
      std::fprintf(stderr, "separation_quality: %s/%s: %s\n", dir.c_str(), photo.path,
                   reason.c_str());
      return 1;
    }
    pictures.push_back(std::move(picture));
  }

  std::printf("\nPhotographs as they are, full size (* : strong real highlights)\n\n");
  {
    Table table(markdown, {"photo", "method", "size", "changed", "holes/Mpx"});
    std::map<std::string, std::pair<double, double>> worst;
    for (size_t i = 0; i < photos.size(); ++i) {
      const ColourPicture& picture = pictures[i];
      const std::string name = std::string(photos[i].name) + (photos[i].realHighlights ? "*" : "");
      const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
      for (const NamedMethod& m : kMethods) {
        SeparatedLayers layers;
        if (!Separate(picture.width, picture.height, picture.rgb, m.method, layers)) return 1;
        const AsItIsFigures f = MeasureAsItIs(picture, layers.diffuse);
        table.Row({name, m.label, size, Percent(f.changed), Number(f.holesPerMpixel)});
        if (!photos[i].realHighlights) {
          auto& w = worst[m.label];
          w.first = std::max(w.first, f.changed);
          w.second = std::max(w.second, f.holesPerMpixel);
        }
      }
    }
    for (const NamedMethod& m : kMethods) {
      table.Row(
          {"worst", m.label, "", Percent(worst[m.label].first), Number(worst[m.label].second)});
    }
  }

  std::printf("\nWith 40 known highlights, 1600 pixels wide\n\n");
  Table table(markdown, {"photo", "input", "method", "recall", "psnr", "gain", "harm", "dark"});
  std::map<std::string, Averages> averages;
  for (size_t i = 0; i < photos.size(); ++i) {
    const ColourPicture scaled = ScaledToWidth(pictures[i], 1600);
    KnownHighlights known = AddKnownHighlights(scaled, seeds[i]);
    for (const char* kind : {"png", "jpg"}) {
      KnownHighlights given = known;
      if (std::strcmp(kind, "jpg") == 0 &&
          !JpegRoundTrip(given.input.rgb, given.input.width, given.input.height, 92)) {
        return 1;
      }
      const int w = given.input.width, h = given.input.height;
      if (!saveDir.empty()) {
        const std::string stem = saveDir + "/" + photos[i].name;
        std::vector<uint8_t> s(given.specular.size());
        for (size_t p = 0; p < s.size(); ++p)
          s[p] = static_cast<uint8_t>(std::lround(given.specular[p]));
        WritePicture(stem + "_" + kind + ".png", w, h, given.input.rgb, 3);
        WritePicture(stem + "_truth.png", w, h, given.diffuse.rgb, 3);
        WritePicture(stem + "_lobes.png", w, h, s, 1);
      }
      const KnownFigures asIs =
          MeasureKnown(given, given.input.rgb, std::vector<uint8_t>(given.specular.size(), 0));
      table.Row({photos[i].name, kind, "as-is", Percent(asIs.recall), Decibels(asIs.psnr), "",
                 Percent(asIs.harm), Percent(asIs.dark)});
      for (const NamedMethod& m : kMethods) {
        SeparatedLayers layers;
        if (!Separate(w, h, given.input.rgb, m.method, layers)) return 1;
        const KnownFigures f = MeasureKnown(given, layers.diffuse, layers.specular);
        table.Row({photos[i].name, kind, m.label, Percent(f.recall), Decibels(f.psnr),
                   Decibels(f.psnr - asIs.psnr), Percent(f.harm), Percent(f.dark)});
        Averages& a = averages[std::string(kind) + " " + m.label];
        a.recall += f.recall;
        a.gain += f.psnr - asIs.psnr;
        a.harm = std::max(a.harm, f.harm);
        a.dark = std::max(a.dark, f.dark);
        ++a.count;
      }
    }
  }
  std::printf("\nOn average (recall, gain) and at worst (harm, dark)\n\n");
  Table summary(markdown, {"input", "method", "recall", "gain", "harm", "dark"});
  for (const char* kind : {"png", "jpg"}) {
    for (const NamedMethod& m : kMethods) {
      const Averages& a = averages[std::string(kind) + " " + m.label];
      if (a.count == 0) continue;
      summary.Row({kind, m.label, Percent(a.recall / a.count), Decibels(a.gain / a.count),
                   Percent(a.harm), Percent(a.dark)});
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 640, height = 480;
  bool markdown = false, photos = false, scenes = true;
  std::string photoDir, saveDir;
  std::vector<std::string> names, onlyPhotos;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--markdown") {
      markdown = true;
    } else if (arg == "--size" && i + 1 < argc) {
      char tail = 0;
      if (std::sscanf(argv[++i], "%dx%d%c", &width, &height, &tail) != 2 || width < 1 ||
          height < 1 || width > 8000 || height > 8000) {
        return Usage();
      }
    } else if (arg == "--photos") {
      photos = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') photoDir = argv[++i];
    } else if (arg == "--no-scenes") {
      scenes = false;
    } else if (arg == "--photo" && i + 1 < argc) {
      onlyPhotos.emplace_back(argv[++i]);
    } else if (arg == "--save-cases" && i + 1 < argc) {
      saveDir = argv[++i];
    } else if (arg[0] != '-') {
      names.push_back(arg);
    } else {
      return Usage();
    }
  }
  if (scenes) {
    if (const int status = MeasureScenes(width, height, markdown, names); status != 0)
      return status;
  }
  if (!photos) return 0;
  if (photoDir.empty()) photoDir = FetchPhotos();
  if (photoDir.empty()) {
    std::fprintf(stderr, "separation_quality: cannot fetch the photographs\n");
    return 1;
  }
  return MeasurePhotos(photoDir, markdown, onlyPhotos, saveDir);
}
