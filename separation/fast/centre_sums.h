// The sums of the cluster centres: per label, the members' two coordinates
// added as doubles in increasing pixel number, and the member counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/limits.h"
#include "separation/fast/ordered_sum.h"
#include "separation/fast/stage_clock.h"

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
// made before the pass: the ordered sums' tiles of `tilePixels` pixels (two
// streams per label, 2k for minChroma and 2k + 1 for maxChroma) and the
// member counts of every tile.
class CentreSumStorage {
 public:
  // Pixels per tile of the ordered sums: at most 2^16 (see GridRounding),
  // and a whole number of lines of labels. A stream's tile in which its sum
  // crosses a binade is rounded term by term, and the first tile of each
  // is added plainly when the tiles are composed, on one thread: small
  // tiles keep both short.
  static constexpr size_t kTilePixels = size_t{1} << 13;
  // The most clusters whose sums go by tiles; the sums of more are one
  // chain.
  static constexpr int32_t kTiledClusters = 8;

  explicit CentreSumStorage(size_t pixelCount, size_t tilePixels = kTilePixels);

  size_t tilePixels() const { return tilePixels_; }
  OrderedSums& sums() { return *sums_; }
  int64_t* MembersOfTile(size_t tile) { return &members_[tile * kMembersStride]; }

 private:
  static constexpr size_t kMembersStride = kTiledClusters + 1;
  size_t tilePixels_;
  std::unique_ptr<OrderedSums> sums_;
  std::vector<int64_t> members_;
};

// Sums the points of the pixels whose label is 1 .. clusterCount, every
// other label left out, in the calling arena. The double additions of each
// label are, to the bit, one chain in pixel order (see ordered_sum.h): the
// result is the plain sequential loop's.
void SumCentresInPixelOrder(const double* minChroma, const double* maxChroma, const uint8_t* labels,
                            size_t pixelCount, int32_t clusterCount, CentreSumStorage& storage,
                            const kernels::KernelTable& kernels, CentreSums& sums,
                            StageClock* clock = nullptr);

}  // namespace highlights::fast
