// The gentle separation: takes out what is clearly a highlight and leaves
// every other pixel exactly as it is.
//
// It rests on the same dichromatic model as the ratio method (a pixel is a
// diffuse colour plus one specular value added to all three samples), and on
// what that model cannot tell apart. Subtracting the pixel's minimum from its
// samples removes any white addition, so the hue and the range of a pixel
// are those of its diffuse colour; what a highlight changes is only the
// saturation, range / max. A material is found as a run of well-filled
// cells of a hue x saturation histogram, and a pixel is lifted only where it
// is clearly less saturated than a material of its hue that is found in the
// picture, by more than the sample noise (estimated from the picture)
// explains:
//   - the specular value never exceeds the pixel's smallest sample;
//   - near-grey pixels and clipped ones carry no hue and are left alone, so
//     white, grey and pale objects, and grey pictures, pass unchanged;
//   - a pixel whose own saturation is that of a material is diffuse;
//   - a highlight fades in: a specular value rises by at most a few levels
//     per pixel from an unlifted neighbour, so colours mixed along an
//     outline, which rise in a step, are left alone;
//   - every lifted pixel lies in a 3 x 3 square of lifted pixels: single
//     pixels and thin lines are noise.
//
// The output does not depend on the thread count or on the instruction set
// the kernels run with.
#pragma once

#include <cstdint>

namespace highlights {

struct GentleSettings {
  int threadCount = 0;  // 0: as many as the machine has
};

struct GentleResult {
  bool ok = false;           // false only when working memory ran out
  int32_t clusterCount = 0;  // materials found: runs of populated cells
};

// Separates width x height pixels of column-major red, green, blue samples
// (pixel x * height + y at 3p, 3p + 1, 3p + 2). The outputs must come in as
// the run prepares them for any pass: the specular plane (N bytes) all zero
// and the diffuse samples (3N bytes) a copy of the input; only the pixels
// given a specular value are written. `scratchPlane` is N bytes of working
// memory, any content, overwritten. None of the four may overlap. When the
// result is not ok the outputs hold nothing usable.
GentleResult SeparateGently(const uint8_t* inputSamples, int32_t width, int32_t height,
                            uint8_t* specularPlane, uint8_t* diffuseSamples, uint8_t* scratchPlane,
                            const GentleSettings& settings = {});

}  // namespace highlights
