#include "separation/fast/centre_sums.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>

#include "separation/fast/kernels/kernels.h"
#include "separation/fast/label_lines.h"
#include "separation/parallel.h"

namespace highlights::fast {
namespace {

constexpr int32_t kStreams = 2 * (CentreSumStorage::kTiledClusters + 1);

// Up to this many threads the centre sums are one chain on one thread, the
// kernel's, and so on fewer tiles than kLeastTilesPerThread for each
// thread: the tiles' extra work is repaid only by many threads
// (docs/performance.md).
constexpr int kMostThreadsForOneChain = 2;
constexpr size_t kLeastTilesPerThread = 2;

// Calls sink(stream, term) for the members of a tile, in pixel order.
template <typename Sink>
void MembersOfTile(const kernels::MemberRun& tile, int32_t clusterCount, const Sink& sink) {
  ForEachMember(tile.labels, tile.count, clusterCount, [&](size_t p, int32_t k) {
    sink(2 * k, tile.minChroma[p]);
    sink(2 * k + 1, tile.maxChroma[p]);
  });
}

}  // namespace

CentreSumStorage::CentreSumStorage(size_t pixelCount, size_t tilePixels)
    : tilePixels_(tilePixels),
      sums_(std::make_unique<OrderedSums>(
          std::max<size_t>(1, (pixelCount + tilePixels - 1) / tilePixels), kStreams)),
      members_(sums_->TileCount() * kMembersStride, 0) {}

void SumCentresInPixelOrder(const double* minChroma, const double* maxChroma, const uint8_t* labels,
                            size_t pixelCount, int32_t clusterCount, CentreSumStorage& storage,
                            const kernels::KernelTable& kernels, CentreSums& sums,
                            StageClock* clock) {
  // The tiles cost about twice the chain's work, which only several threads
  // repay, each with tiles of its own: otherwise the chain is added on this
  // thread, which gives the same bits.
  const int threads = tbb::this_task_arena::max_concurrency();
  const size_t tilePixels = storage.tilePixels();
  const size_t tiles = (pixelCount + tilePixels - 1) / tilePixels;
  if (threads <= kMostThreadsForOneChain || clusterCount > CentreSumStorage::kTiledClusters ||
      tiles < kLeastTilesPerThread * static_cast<size_t>(threads)) {
    sums = CentreSums{};
    kernels.centreSums({minChroma, maxChroma, labels, pixelCount}, clusterCount,
                       {sums.minChroma, sums.maxChroma, sums.members});
    MarkStage(clock, PassStageTimes::kCentreSums);
    return;
  }
  OrderedSums& ordered = storage.sums();
  const auto tileRun = [&](size_t t) -> kernels::MemberRun {
    const size_t begin = t * tilePixels;
    return {minChroma + begin, maxChroma + begin, labels + begin,
            std::min(pixelCount, begin + tilePixels) - begin};
  };
  const auto replay = [&](size_t tile, const auto& sink) {
    MembersOfTile(tileRun(tile), clusterCount, sink);
  };
  const int32_t streams = 2 * (clusterCount + 1);
  // The estimates, with the member counts of every tile. An estimate only
  // steers how a tile is rounded, and every rounding is checked, so it is
  // added up in any order.
  ParallelFor(tiles, [&](size_t t) {
    ordered.BeginEstimates(t);
    int64_t* members = storage.MembersOfTile(t);
    std::fill(members, members + clusterCount + 1, 0);
    kernels.estimateSums(tileRun(t), clusterCount, ordered.EstimatesOfTile(t), members);
  });
  ordered.Plan();
  MarkStage(clock, PassStageTimes::kSumEstimates);
  // A stream whose estimated sum stays in one binade through a tile is
  // rounded onto that binade's grid by the kernel; the others, and any whose
  // terms leave the grid, by Round in order.
  ParallelFor(tiles, [&](size_t t) {
    ordered.BeginRounding(t);
    double scales[kStreams] = {};
    kernels::GridRounding grids[kStreams] = {};
    for (int32_t s = 2; s < streams; ++s) {
      scales[s] = ordered.WholeTileScale(t, s);
      grids[s].fits = true;
    }
    kernels.gridSums(tileRun(t), clusterCount, scales, grids);
    const int64_t* members = storage.MembersOfTile(t);
    bool anyRounded = false;
    bool rounded[kStreams] = {};
    for (int32_t s = 2; s < streams; ++s) {
      if (members[s / 2] == 0) continue;
      if (scales[s] != 0.0 && grids[s].fits) {
        ordered.SetWholeTile(t, s, grids[s].k, grids[s].terms);
      } else {
        rounded[s] = anyRounded = true;
      }
    }
    if (!anyRounded) return;
    replay(t, [&](int32_t stream, double term) {
      if (rounded[stream]) ordered.Round(t, stream, term);
    });
  });
  MarkStage(clock, PassStageTimes::kSumRoundings);
  // Kept sequential: the tiles are composed in pixel order on this thread,
  // and any tile whose rounded pieces fail their check is added plainly.
  double out[kStreams];
  ordered.Compose(replay, out);
  sums = CentreSums{};
  for (int32_t k = 0; k <= clusterCount; ++k) {
    sums.minChroma[k] = out[2 * k];
    sums.maxChroma[k] = out[2 * k + 1];
    for (size_t t = 0; t < tiles; ++t) sums.members[k] += storage.MembersOfTile(t)[k];
  }
  MarkStage(clock, PassStageTimes::kSumComposition);
}

}  // namespace highlights::fast
