#include "separation/chroma_cluster.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

double CityBlockDistance(const ChromaPoint& a, const ChromaPoint& b) {
  return std::fabs(a.minChroma - b.minChroma) + std::fabs(a.maxChroma - b.maxChroma);
}

}  // namespace

int32_t ClusterChromaticity(const ChromaPoint* chromaPoints, const uint8_t* maskPlane,
                            uint8_t* labelPlane, int32_t width, int32_t height,
                            double clusterThreshold) {
  if (width <= 0 || height <= 0) return 0;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::memset(labelPlane, 0, n);
  std::vector<uint8_t> groupedPlane(n, 0);
  ChromaPoint clusterCentres[kMaxClusters + 1] = {};
  int32_t memberCounts[kMaxClusters + 1] = {};

  int32_t clusterCount = 0;
  for (size_t i = 0; i < n; ++i) {
    if (groupedPlane[i] != 0 || maskPlane[i] != 1) continue;
    ++clusterCount;
    const ChromaPoint leader = chromaPoints[i];
    for (size_t j = i; j < n; ++j) {
      if (groupedPlane[j] == 0 && maskPlane[j] == 1 &&
          CityBlockDistance(leader, chromaPoints[j]) < clusterThreshold) {
        groupedPlane[j] = 1;
        labelPlane[j] = static_cast<uint8_t>(clusterCount);
      }
    }
  }
  if (clusterCount > kMaxClusters) return -1;

  for (size_t j = 0; j < n; ++j) {
    const int32_t k = labelPlane[j];
    if (k < 1 || k > clusterCount) continue;
    ++memberCounts[k];
    clusterCentres[k].minChroma += chromaPoints[j].minChroma;
    clusterCentres[k].maxChroma += chromaPoints[j].maxChroma;
  }
  for (int32_t k = 1; k <= clusterCount; ++k) {
    clusterCentres[k].minChroma /= static_cast<double>(memberCounts[k]);
    clusterCentres[k].maxChroma /= static_cast<double>(memberCounts[k]);
  }

  for (size_t j = 0; j < n; ++j) {
    if (maskPlane[j] != 1) continue;
    int32_t bestLabel = 1;
    double bestDistance = CityBlockDistance(chromaPoints[j], clusterCentres[1]);
    for (int32_t k = 2; k <= clusterCount; ++k) {
      const double d = CityBlockDistance(chromaPoints[j], clusterCentres[k]);
      if (d < bestDistance) {
        bestDistance = d;
        bestLabel = k;
      }
    }
    labelPlane[j] = static_cast<uint8_t>(bestLabel);
  }
  return clusterCount;
}
