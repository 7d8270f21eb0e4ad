#include "separation/fast/centre_sums.h"

namespace highlights::fast {

// Kept sequential: every label's additions are a dependent chain whose
// rounding depends on their order, and the order is the pixel order.
void SumCentresInPixelOrder(const double* minChroma, const double* maxChroma,
                            const uint8_t* labels, size_t pixelCount, int32_t clusterCount,
                            CentreSums& sums) {
  for (int32_t k = 0; k <= kMaxClusters; ++k) {
    sums.minChroma[k] = 0.0;
    sums.maxChroma[k] = 0.0;
    sums.members[k] = 0;
  }
  for (size_t p = 0; p < pixelCount; ++p) {
    const int32_t k = labels[p];
    if (k < 1 || k > clusterCount) continue;
    ++sums.members[k];
    sums.minChroma[k] += minChroma[p];
    sums.maxChroma[k] += maxChroma[p];
  }
}

}  // namespace highlights::fast
