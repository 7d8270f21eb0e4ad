// SeparationWorkspace: every buffer of one separation, owned in one place.
//
// The run allocates all of them before the clock starts, so the timed pass
// allocates nothing. Every plane is indexed by pixel number p (column-major,
// see RawImage); colour buffers hold red, green, blue at 3p, 3p + 1, 3p + 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "separation/chroma_point.h"

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

// A zero-filled heap array of `T` released with free().
template <typename T>
using Plane = std::unique_ptr<T[], FreeDeleter>;

struct SeparationWorkspace {
  int32_t width = 0;
  int32_t height = 0;
  size_t pixelCount = 0;

  Plane<uint8_t> inputSamples;    // 3N: the input, red, green, blue
  Plane<uint8_t> diffuseSamples;  // 3N: starts as a copy of the input
  Plane<uint8_t> specularPlane;   // N
  Plane<uint8_t> minPlane;        // N
  Plane<uint8_t> maxPlane;        // N
  Plane<uint8_t> rangePlane;      // N
  Plane<uint8_t> maskPlane;       // N: 1 for a highlight pixel
  Plane<uint8_t> labelPlane;      // N: cluster label, 0 for none
  Plane<double> ratioPlane;       // N: each highlight pixel's cluster ratio
  Plane<double> clusterRatios;    // N: working storage of the ratio stage
  Plane<ChromaPoint> chromaPoints;  // N: written for highlight pixels only
};

// The largest image the separation handles: the width and height must fit
// the raw record's 16-bit fields and 3 x width x height must fit 32 bits.
bool SeparationSizeSupported(int32_t width, int32_t height);

// Allocates every buffer for a width x height image, all zero. False (and
// nothing kept) when the size is not supported or memory runs out.
bool AllocateWorkspace(SeparationWorkspace& workspace, int32_t width, int32_t height);

// Makes the diffuse buffer a copy of the input and clears the specular plane,
// ready for a pass.
void ResetOutputs(SeparationWorkspace& workspace);
