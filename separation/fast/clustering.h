// The clustering of the pass, over planes in pixel order: leaders chosen in
// pixel order, one parallel search per leader; grouping labels as the first
// leader near each pixel; the centre sums in pixel order; the nearest centre
// per pixel in parallel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/fast/centre_sums.h"
#include "separation/fast/kernels/kernels.h"
#include "separation/fast/stage_clock.h"

namespace highlights::fast {

// Clusters the highlight pixels among pixelCount, whose label bytes are
// kernels::kUngrouped (every other label 0) or tested against the first
// leader (see FirstLeaderTest). On return with a count of 0 or
// more every highlight pixel holds its final label 1 .. count; after -1 (more
// than 100 leaders) the labels hold no clustering, but every highlight pixel's
// label is still not 0. Runs in the calling arena.
// Work done on each piece of pixels as soon as it has its final labels.
// `prepare` is called once, before the pieces, and says whether it wants
// them at all.
// Where `counting` gives the calling thread's counts by pair (rows, and
// the pairs of the whole plane), the nearest-centre kernel counts the
// pixels as it labels them and `piece` is not called for them.
struct PieceHook {
  bool (*prepare)(void* context, int32_t clusterCount);
  void (*piece)(void* context, size_t begin, size_t end);
  kernels::PairCounting (*counting)(void* context);
  void* context;
};

// What the points stage may have done already: tested every highlight
// pixel against the first leader (the first highlight pixel, in pixel
// order), labelling it 1 or kUngrouped + 1, noted whether any lies away
// from it, and left out the points of the pixels near it (and, where it
// counted those pixels for their ratio, the pairs), which `fill` writes
// once there are two clusters or more, before their points are read.
// Without it the highlight pixels are all kUngrouped.
struct PointFill {
  void (*fill)(void* context);
  void* context;
};

struct FirstLeaderTest {
  size_t pixel;  // pixelCount when there is no highlight pixel
  bool someAway;
  PointFill fill;
};

int32_t ClusterPoints(const double* minChroma, const double* maxChroma, uint8_t* labels,
                      size_t pixelCount, double threshold, const kernels::KernelTable& kernels,
                      CentreSumStorage& sumStorage, const PieceHook* afterNearest = nullptr,
                      const FirstLeaderTest* firstLeader = nullptr,
                      StageClock* clock = nullptr);

}  // namespace highlights::fast
