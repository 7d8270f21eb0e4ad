// The sums of the cluster centres: per label, the members' two coordinates
// added as doubles in increasing pixel number, and the member counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/limits.h"
#include "separation/fast/ordered_sum.h"

namespace highlights::fast {

namespace kernels {
struct KernelTable;
}

struct CentreSums {
  double minChroma[kMaxClusters + 1];
  double maxChroma[kMaxClusters + 1];
  int64_t members[kMaxClusters + 1];
};

// Working storage of the sums for pictures of up to pixelCount pixels,
// made before the pass: the ordered sums' tiles (two streams per label,
// 2k for minChroma and 2k + 1 for maxChroma) and member counters per thread.
class CentreSumStorage {
 public:
  CentreSumStorage(size_t pixelCount, int threads);

  // Pixels per tile of the ordered sums.
  static constexpr size_t kTilePixels = size_t{1} << 16;

  OrderedSums& sums() { return *sums_; }
  int64_t* MembersOfSlot(int slot) { return &members_[static_cast<size_t>(slot) * kSlotSize]; }
  int slotCount() const { return slotCount_; }

 private:
  static constexpr size_t kSlotSize = kMaxClusters + 1 + 7;  // a cache line apart
  std::unique_ptr<OrderedSums> sums_;
  std::vector<int64_t> members_;
  int slotCount_;
};

// Sums the points of the pixels whose label is 1 .. clusterCount, every
// other label left out, in the calling arena. The double additions of each
// label are, to the bit, one chain in pixel order (see ordered_sum.h): the
// result is the plain sequential loop's.
void SumCentresInPixelOrder(const double* minChroma, const double* maxChroma, const uint8_t* labels,
                            size_t pixelCount, int32_t clusterCount, CentreSumStorage& storage,
                            const kernels::KernelTable& kernels, CentreSums& sums);

}  // namespace highlights::fast
