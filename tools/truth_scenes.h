// Rendered scenes whose true diffuse and specular layers are known, made to
// show where a highlight separation helps and where it does harm: pale and
// white objects, grey objects, textured surfaces, highlights small and large
// (some clipped at 255), sensor noise, a JPEG-compressed copy, a scene with
// no highlight at all and a grey picture.
//
// Every scene follows the dichromatic model under white light: each pixel is
// a diffuse colour plus one specular value added to all three samples. The
// truth layers are those of the scene before the camera: the noise and the
// compression of the "noisy" and "jpeg" scenes are in the input only, and a
// sample clipped at 255 keeps its true layers below it. All rendering is
// plain double arithmetic with square roots and integer powers, so every
// build gives the same bytes; the JPEG copy goes through the tools' own
// JPEG writer and reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace highlights {

struct TruthScene {
  std::string name;
  int width = 0;
  int height = 0;
  // Row-major, top row first; red, green, blue per pixel.
  std::vector<uint8_t> input;    // what the camera gives
  std::vector<uint8_t> diffuse;  // the true diffuse layer
  // Row-major, top row first; one sample per pixel.
  std::vector<uint8_t> specular;  // the true specular layer
};

// The scene names in a fixed order: fruit (the saturated sample scene),
// pale, grey, textured, noisy, jpeg, no-highlight, grey-picture.
const std::vector<std::string>& TruthSceneNames();

// Renders the named scene at width x height. False for an unknown name, a
// size below 1 or a failed compression.
bool RenderTruthScene(const std::string& name, int width, int height, TruthScene& scene);

// Compresses row-major RGB samples at `quality` with the tools' own JPEG
// writer (4:2:0 chroma below its full-colour quality) and reads them back
// with their reader, in place. False when either fails.
bool JpegRoundTrip(std::vector<uint8_t>& rgb, int width, int height, int quality);

}  // namespace highlights
