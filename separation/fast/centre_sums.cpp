#include "separation/fast/centre_sums.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>

#include "separation/fast/kernels/kernels.h"
#include "separation/parallel.h"

namespace highlights::fast {
namespace {

constexpr int32_t kStreams = 2 * (kMaxClusters + 1);

// Up to this many threads the centre sums are one chain on one thread, the
// kernel's, and so on fewer tiles than kLeastTilesPerThread for each
// thread: the tiles' extra work is repaid only by many threads
// (docs/performance.md).
constexpr int kMostThreadsForOneChain = 8;
constexpr size_t kLeastTilesPerThread = 2;

// Calls sink(stream, term) for the members of tile t, in pixel order.
template <typename Sink>
void MembersOfTile(const double* minChroma, const double* maxChroma, const uint8_t* labels,
                   size_t pixelCount, int32_t clusterCount, size_t tile, const Sink& sink) {
  const size_t begin = tile * CentreSumStorage::kTilePixels;
  const size_t end = std::min(pixelCount, begin + CentreSumStorage::kTilePixels);
  for (size_t p = begin; p < end; ++p) {
    const int32_t k = labels[p];
    if (k < 1 || k > clusterCount) continue;
    sink(2 * k, minChroma[p]);
    sink(2 * k + 1, maxChroma[p]);
  }
}

}  // namespace

CentreSumStorage::CentreSumStorage(size_t pixelCount, int threads)
    : sums_(std::make_unique<OrderedSums>(
          std::max<size_t>(1, (pixelCount + kTilePixels - 1) / kTilePixels), kStreams)),
      members_(static_cast<size_t>(threads) * kSlotSize, 0),
      slotCount_(threads) {}

void SumCentresInPixelOrder(const double* minChroma, const double* maxChroma, const uint8_t* labels,
                            size_t pixelCount, int32_t clusterCount, CentreSumStorage& storage,
                            const kernels::KernelTable& kernels, CentreSums& sums) {
  // The tiles cost some five times the chain's work, which only many
  // threads repay, each with tiles of its own: otherwise the chain is added
  // on this thread, which gives the same bits.
  const int threads = tbb::this_task_arena::max_concurrency();
  const size_t tiles =
      (pixelCount + CentreSumStorage::kTilePixels - 1) / CentreSumStorage::kTilePixels;
  if (threads <= kMostThreadsForOneChain ||
      tiles < kLeastTilesPerThread * static_cast<size_t>(threads)) {
    sums = CentreSums{};
    kernels.centreSums({minChroma, maxChroma, labels, pixelCount}, clusterCount,
                       {sums.minChroma, sums.maxChroma, sums.members});
    return;
  }
  OrderedSums& ordered = storage.sums();
  for (int s = 0; s < storage.slotCount(); ++s) {
    std::fill(storage.MembersOfSlot(s), storage.MembersOfSlot(s) + kMaxClusters + 1, 0);
  }
  const auto replay = [&](size_t tile, const auto& sink) {
    MembersOfTile(minChroma, maxChroma, labels, pixelCount, clusterCount, tile, sink);
  };
  // The estimates, with the member counts (integers, in any order). An
  // estimate only steers how a tile is rounded, and every rounding is
  // checked, so it is summed along runs of one label in registers and
  // handed over once a run.
  ParallelFor(tiles, [&](size_t t) {
    int64_t* members = storage.MembersOfSlot(ThreadSlot());
    ordered.BeginEstimates(t);
    const size_t begin = t * CentreSumStorage::kTilePixels;
    const size_t end = std::min(pixelCount, begin + CentreSumStorage::kTilePixels);
    int32_t label = 0;
    double runMin = 0.0, runMax = 0.0;
    int64_t run = 0;
    const auto flush = [&] {
      if (run == 0) return;
      ordered.Estimate(t, 2 * label, runMin);
      ordered.Estimate(t, 2 * label + 1, runMax);
      members[label] += run;
    };
    for (size_t p = begin; p < end; ++p) {
      const int32_t k = labels[p];
      if (k < 1 || k > clusterCount) continue;
      if (k != label) {
        flush();
        label = k;
        runMin = runMax = 0.0;
        run = 0;
      }
      runMin += minChroma[p];
      runMax += maxChroma[p];
      ++run;
    }
    flush();
  });
  ordered.Plan();
  ParallelFor(tiles, [&](size_t t) {
    ordered.BeginRounding(t);
    replay(t, [&](int32_t stream, double term) { ordered.Round(t, stream, term); });
  });
  // Kept sequential: the tiles are composed in pixel order on this thread,
  // and any tile whose rounded pieces fail their check is added plainly.
  double out[kStreams];
  ordered.Compose(replay, out);
  for (int32_t k = 0; k <= kMaxClusters; ++k) {
    sums.minChroma[k] = out[2 * k];
    sums.maxChroma[k] = out[2 * k + 1];
    sums.members[k] = 0;
    for (int s = 0; s < storage.slotCount(); ++s) sums.members[k] += storage.MembersOfSlot(s)[k];
  }
}

}  // namespace highlights::fast
