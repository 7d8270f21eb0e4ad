// The separation stages in their plainest form: every stage a straight loop
// over all pixels in increasing pixel number, every leader scanning every
// later pixel, two full passes and a qsort per cluster. Slow, and obviously
// the algorithm as defined, which is what the fast stages are checked
// against, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "separation/chroma_point.h"

namespace highlights::reference {

double ComputePixelStatistics(const uint8_t* inputSamples, size_t pixelCount, uint8_t* minPlane,
                              uint8_t* maxPlane, uint8_t* rangePlane);

void ComputeHighlightChromaticity(const uint8_t* inputSamples, const uint8_t* minPlane,
                                  double meanMin, size_t pixelCount, uint8_t* maskPlane,
                                  ChromaPoint* chromaPoints);

// What the clustering went through, for tests that must know which of its
// cases an input reached.
struct ClusterTrace {
  std::vector<uint8_t> groupingLabels;  // the labels after the grouping pass
  std::vector<ChromaPoint> centres;     // [1 .. count], when computed
  int ties = 0;                         // reassignment comparisons that met an equally near centre
};

int32_t ClusterChromaticity(const ChromaPoint* chromaPoints, const uint8_t* maskPlane,
                            uint8_t* labelPlane, int32_t width, int32_t height,
                            double clusterThreshold, ClusterTrace* trace = nullptr);

void ComputeClusterRatios(const uint8_t* labelPlane, const uint8_t* maxPlane,
                          const uint8_t* rangePlane, double meanMin, int32_t clusterCount,
                          double percentile, size_t pixelCount, double* clusterRatios,
                          double* ratioPlane);

void ReconstructHighlights(const uint8_t* inputSamples, const uint8_t* maxPlane,
                           const uint8_t* rangePlane, const uint8_t* maskPlane,
                           const double* ratioPlane, size_t pixelCount, uint8_t* specularPlane,
                           uint8_t* diffuseSamples);

// Every plane of one reference pass, as the run prepares them: outputs
// start as a copy of the input (diffuse) and zero (specular, ratios).
struct Separation {
  double meanMin = 0.0;
  int32_t clusterCount = 0;
  ClusterTrace trace;
  std::vector<uint8_t> minPlane, maxPlane, rangePlane, maskPlane, labelPlane;
  std::vector<ChromaPoint> chromaPoints;
  std::vector<double> ratioPlane;
  std::vector<uint8_t> specularPlane, diffuseSamples;
};

// One reference pass over column-major red, green, blue samples.
Separation SeparateReference(const std::vector<uint8_t>& inputSamples, int32_t width,
                             int32_t height, double percentile, double clusterThreshold);

}  // namespace highlights::reference
