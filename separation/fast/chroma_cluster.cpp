/*
 * Splits the points into one array per coordinate, turns the mask into starting labels, and has
 * ClusterPoints rewrite those labels in place inside a task arena.
 */
#include "separation/chroma_cluster.h"

#include <tbb/task_arena.h>

#include <cstring>
#include <vector>

#include "common/machine.h"
#include "separation/fast/clustering.h"
#include "separation/fast/kernels/kernels.h"

namespace highlights {

int32_t ClusterChromaticity(const ChromaPoint* chromaPoints, const uint8_t* maskPlane,
                            uint8_t* labelPlane, int32_t width, int32_t height,
                            double clusterThreshold, int threads) {
  if (width <= 0 || height <= 0) return 0;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<double> minChroma(n, 0.0), maxChroma(n, 0.0);
  for (size_t p = 0; p < n; ++p) {
    // The label plane is also the clustering's working state: kUngrouped marks a pixel still to be
    // grouped, and 0 keeps one out, as for a mask byte of 255.
    labelPlane[p] = maskPlane[p] == 1 ? fast::kernels::kUngrouped : 0;
    if (maskPlane[p] != 1) continue;
    minChroma[p] = chromaPoints[p].minChroma;
    maxChroma[p] = chromaPoints[p].maxChroma;
  }
  const fast::kernels::KernelTable& kernels =
      *fast::kernels::KernelsFor(SupportedInstructionSets().back());
  const int threadCount = threads > 0 ? threads : DefaultThreadCount();
  fast::CentreSumStorage sumStorage(n);
  tbb::task_arena arena(threadCount);
  // The searches and the centre sums size their work by the current arena's concurrency, so the
  // call must run inside it.
  const int32_t clusterCount = arena.execute([&] {
    return fast::ClusterPoints(minChroma.data(), maxChroma.data(), labelPlane, n, clusterThreshold,
                               kernels, sumStorage);
  });
  // Grouping has already written labels by the time a 101st leader makes it fail.
  if (clusterCount < 0) std::memset(labelPlane, 0, n);
  return clusterCount;
}

}  // namespace highlights
