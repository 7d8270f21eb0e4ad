#include "separation/fast/clustering.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>

#include "common/limits.h"
#include "separation/chroma_point.h"
#include "separation/fast/centre_sums.h"
#include "separation/parallel.h"

namespace highlights::fast {
namespace {

// Pixels a searcher takes at a time while looking for the next leader.
constexpr size_t kSearchPiece = 4096;

struct Leaders {
  double minChroma[kMaxClusters + 1];
  double maxChroma[kMaxClusters + 1];
  int32_t count = 0;
};

// The first pixel at or after `from` that no leader so far lies near; the
// pixel count when there is none. Every pixel looked at on the way is
// labelled with the first leader near it, or marked as near none of them.
//
// The searchers take pieces in increasing order from a shared counter and
// stop taking new ones past the first such pixel found. Pieces beyond it that
// were already under way are finished: what they wrote stays true once more
// leaders come (a pixel near leader j keeps label j, since later leaders
// come after j; a pixel near none is tested only against the new leaders
// next time), so no test is made twice and none is wasted.
size_t FindNextLeader(const double* minChroma, const double* maxChroma, uint8_t* labels,
                      size_t pixelCount, size_t from, const Leaders& leaders, double threshold,
                      const kernels::KernelTable& kernels) {
  std::atomic<size_t> nextPiece{0};
  std::atomic<size_t> found{pixelCount};
  const auto search = [&] {
    for (;;) {
      const size_t begin = from + kSearchPiece * nextPiece.fetch_add(1, std::memory_order_relaxed);
      if (begin >= std::min(pixelCount, found.load(std::memory_order_relaxed))) return;
      const size_t length = std::min(kSearchPiece, pixelCount - begin);
      const size_t first =
          kernels.group({minChroma + begin, maxChroma + begin, labels + begin, length},
                        {leaders.minChroma, leaders.maxChroma, leaders.count}, threshold);
      if (first == length) continue;
      size_t known = found.load(std::memory_order_relaxed);
      while (begin + first < known &&
             !found.compare_exchange_weak(known, begin + first, std::memory_order_relaxed)) {
      }
    }
  };
  const int searchers = tbb::this_task_arena::max_concurrency();
  ParallelFor(searchers, [&](int) { search(); });
  return found.load();
}

// Chooses the leaders and writes the grouping labels. Returns the leader
// count, or kMaxClusters + 1 as soon as there are more than kMaxClusters.
//
// Kept sequential in its steps: leader k + 1 is the first highlight pixel
// near none of leaders 1 .. k, so it cannot be known before they are. Each
// step is one parallel search, and there are at most 101 of them.
int32_t ChooseLeaders(const double* minChroma, const double* maxChroma, uint8_t* labels,
                      size_t pixelCount, double threshold, const kernels::KernelTable& kernels,
                      const FirstLeaderTest* firstLeader) {
  Leaders leaders;
  size_t from = 0;
  for (;;) {
    // The first search, and the test of every pixel against the first
    // leader, may have been made with the points already.
    if (leaders.count == 1 && firstLeader != nullptr && !firstLeader->someAway) return 1;
    const size_t leader = leaders.count == 0 && firstLeader != nullptr
                              ? firstLeader->pixel
                              : FindNextLeader(minChroma, maxChroma, labels, pixelCount, from,
                                               leaders, threshold, kernels);
    if (leader >= pixelCount) return leaders.count;
    const int32_t k = leaders.count++;
    leaders.minChroma[k] = minChroma[leader];
    leaders.maxChroma[k] = maxChroma[leader];
    // The leader is the first pixel its own cluster takes in, if it is near
    // its own point at all.
    const bool joins = CityBlockDistance(minChroma[leader], maxChroma[leader], minChroma[leader],
                                         maxChroma[leader]) < threshold;
    labels[leader] = joins ? static_cast<uint8_t>(leaders.count) : kernels::kLeaderAlone;
    if (leaders.count > kMaxClusters) return leaders.count;
    from = leader + 1;
  }
}

}  // namespace

int32_t ClusterPoints(const double* minChroma, const double* maxChroma, uint8_t* labels,
                      size_t pixelCount, double threshold, const kernels::KernelTable& kernels,
                      CentreSumStorage& sumStorage, const PieceHook* afterNearest,
                      const FirstLeaderTest* firstLeader, StageClock* clock) {
  const int32_t clusterCount =
      ChooseLeaders(minChroma, maxChroma, labels, pixelCount, threshold, kernels, firstLeader);
  MarkStage(clock, PassStageTimes::kLeaders);
  if (clusterCount > kMaxClusters) return -1;
  if (clusterCount == 0) return 0;
  const bool piecesWanted =
      afterNearest != nullptr && afterNearest->prepare(afterNearest->context, clusterCount);
  if (clusterCount == 1) {
    // One centre is every highlight pixel's nearest, wherever it lies: its
    // sums decide nothing. Tested against the first leader, every highlight
    // pixel is labelled 1 already (a pixel near none would have been a
    // second leader, and the leader itself is near its own point, or it
    // would be the only highlight pixel and labelled alone).
    if (firstLeader != nullptr && labels[firstLeader->pixel] == 1 && !piecesWanted) return 1;
    ForEachPiece(pixelCount, kPixelsPerPiece, [&](size_t begin, size_t end) {
      for (size_t p = begin; p < end; ++p) labels[p] = labels[p] != 0 ? 1 : 0;
      if (piecesWanted) afterNearest->piece(afterNearest->context, begin, end);
    });
    MarkStage(clock, PassStageTimes::kNearest);
    return 1;
  }

  if (firstLeader != nullptr) firstLeader->fill.fill(firstLeader->fill.context);
  MarkStage(clock, PassStageTimes::kPoints);
  CentreSums sums;
  SumCentresInPixelOrder(minChroma, maxChroma, labels, pixelCount, clusterCount, sumStorage,
                         kernels, sums, clock);
  double centreMin[kMaxClusters + 1] = {};
  double centreMax[kMaxClusters + 1] = {};
  for (int32_t k = 1; k <= clusterCount; ++k) {
    centreMin[k] = sums.minChroma[k] / static_cast<double>(sums.members[k]);
    centreMax[k] = sums.maxChroma[k] / static_cast<double>(sums.members[k]);
  }
  ForEachPiece(pixelCount, kPixelsPerPiece, [&](size_t begin, size_t end) {
    const kernels::PairCounting whole =
        piecesWanted ? afterNearest->counting(afterNearest->context) : kernels::PairCounting{};
    const kernels::PairCounting counting{whole.pairs + begin, whole.rows};
    kernels.nearest({minChroma + begin, maxChroma + begin, labels + begin, end - begin},
                    {centreMin, centreMax, clusterCount},
                    whole.rows != nullptr ? &counting : nullptr);
    if (piecesWanted && whole.rows == nullptr) {
      afterNearest->piece(afterNearest->context, begin, end);
    }
  });
  MarkStage(clock, PassStageTimes::kNearest);
  return clusterCount;
}

}  // namespace highlights::fast
