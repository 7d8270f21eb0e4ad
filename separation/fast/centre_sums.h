// The sums of the cluster centres: per label, the members' two coordinates
// added as doubles in increasing pixel number, and the member counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/chroma_cluster.h"

namespace highlights::fast {

struct CentreSums {
  double minChroma[kMaxClusters + 1];
  double maxChroma[kMaxClusters + 1];
  int32_t members[kMaxClusters + 1];
};

// Sums the points of the pixels whose label is 1 .. clusterCount, every
// other label left out. The double additions of each label are one chain
// in pixel order: the result is the plain sequential loop's to the bit.
void SumCentresInPixelOrder(const double* minChroma, const double* maxChroma,
                            const uint8_t* labels, size_t pixelCount, int32_t clusterCount,
                            CentreSums& sums);

}  // namespace highlights::fast
