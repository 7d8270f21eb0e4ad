// How a separation does on real photographs, where no truth layer exists.
//
// Two kinds of figures:
//   - on a photograph as it is (most have no strong highlight), what the
//     method changes and how much of that is damage: pixels made darker than
//     anything unchanged around them ("holes": specks, dark outlines,
//     cut-outs);
//   - on a photograph with known highlights added (white Gaussian lobes on a
//     copy scaled to a fixed width, which then is the true diffuse picture),
//     how much of the added light comes out, how close the diffuse output
//     comes to the photograph, and what it harms elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace highlights {

// A row-major picture, top row first, red, green, blue per pixel.
struct ColourPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

struct AsItIsFigures {
  double changed = 0.0;        // share of pixels whose output differs by more than 8 in a sample
  double holesPerMpixel = 0.0;  // 8-connected regions of changed pixels made too dark, per Mpixel
};

// `diffuse` is a separation's diffuse output for `input` (same size). A
// changed pixel is part of a hole when its output luminance lies more than
// 12 below that of the darkest unchanged input pixel within 4 pixels (a 9 x 9
// window); a changed pixel with no unchanged pixel in its window is not.
AsItIsFigures MeasureAsItIs(const ColourPicture& input, const std::vector<uint8_t>& diffuse);

// A photograph with known highlights: `diffuse` is the true picture,
// `specular` the added light (one value a pixel, before the 255 clip), and
// `input` = clip(diffuse + specular), possibly compressed after.
struct KnownHighlights {
  ColourPicture diffuse;
  std::vector<float> specular;
  ColourPicture input;
};

// Adds `count` white Gaussian lobes to `diffuse`, seeded: sigma 3 to 25
// pixels (log-uniform), peak 60 to 220, their sum capped at 255.
KnownHighlights AddKnownHighlights(const ColourPicture& diffuse, uint64_t seed, int count = 40);

struct KnownFigures {
  double recall = 0.0;         // sum of min(output specular, S) / sum of S, over S > 4
  double psnr = 0.0;           // diffuse output against the truth over S > 4, dB
  double harm = 0.0;           // share of S < 1 pixels whose output differs by more than 8
  double dark = 0.0;           // share of S > 4 pixels whose output luminance is > 12 below the truth's
};

// `diffuseOut`, `specularOut`: a separation's outputs for `truth.input`.
KnownFigures MeasureKnown(const KnownHighlights& truth, const std::vector<uint8_t>& diffuseOut,
                          const std::vector<uint8_t>& specularOut);

// The picture resampled to `width` pixels wide, keeping its aspect: an
// area average where it shrinks, linear interpolation where it grows.
ColourPicture ScaledToWidth(const ColourPicture& picture, int width);

// The photograph set: Debian's mate-backgrounds nature photographs and the
// Elephants painting, by their paths below the package's backgrounds/mate.
struct SamplePhoto {
  const char* name;
  const char* path;
  bool realHighlights;  // strong real highlights: changes there are wanted
};
const std::vector<SamplePhoto>& SamplePhotos();

// Reads a picture file as row-major RGB. False, with the reason, on failure.
bool ReadColourPicture(const std::string& path, ColourPicture& picture, std::string& reason);
// Writes row-major RGB (or grey, when `channels` is 1) in the format the
// path's extension names.
bool WritePicture(const std::string& path, int width, int height, const std::vector<uint8_t>& data,
                  int channels);

}  // namespace highlights
