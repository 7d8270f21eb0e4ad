// The last two stages of the separation pass: one intensity ratio per
// cluster, then the specular value and the diffuse samples of every
// highlight pixel.
#pragma once

#include <cstddef>
#include <cstdint>

// Three-way comparison of two doubles for the C library's qsort: 1 when the
// first is greater, 0 when equal, -1 otherwise.
int CompareDoubles(const void* first, const void* second);

// Gives every cluster 1 .. clusterCount one ratio, the `percentile` of the
// ratios max / (range + 1e-10) of its pixels whose range exceeds meanMin, and
// writes it into `ratioPlane` for every pixel of the cluster. `clusterRatios`
// is room for pixelCount doubles of working storage.
void ComputeClusterRatios(const uint8_t* labelPlane, const uint8_t* maxPlane,
                          const uint8_t* rangePlane, double meanMin, int32_t clusterCount,
                          double percentile, size_t pixelCount, double* clusterRatios,
                          double* ratioPlane);

// For every highlight pixel: specular = max - range x ratio, rounded half away
// from zero and clamped at 0; diffuse samples = input samples - specular,
// clamped to 0 .. 255. Other pixels are not written.
void ReconstructHighlights(const uint8_t* inputSamples, const uint8_t* maxPlane,
                           const uint8_t* rangePlane, const uint8_t* maskPlane,
                           const double* ratioPlane, size_t pixelCount, uint8_t* specularPlane,
                           uint8_t* diffuseSamples);
