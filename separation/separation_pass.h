// SeparationPass: the five stages over one 24-bit picture, on every core.
//
// The pass reads the input bitmap's rows directly and writes the outputs'
// rows directly; the order of pixels that the stages' results depend on is
// the pixel number p = x x height + y (column by column from the left, each
// column from the top row down), and the parts that follow that order (the
// choice of leaders, the sums of the cluster centres) keep it exactly. Every
// output byte is the same for every thread count and instruction set.
//
// Prepare allocates and maps every buffer the pass writes (the planes of
// points perhaps only when first written) and starts the threads; Run then
// allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/machine.h"
#include "separation/chroma_point.h"

namespace highlights {

namespace fast {
struct PassState;
}

// The pixel rows of the pass: 24-bit rows of blue, green, red and 8-bit
// rows, each bottom row first, `stride` bytes apart.
struct PassImages {
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* input = nullptr;
  size_t inputStride = 0;
  uint8_t* diffuse = nullptr;  // may be the input itself, with the same stride
  size_t diffuseStride = 0;
  uint8_t* specular = nullptr;
  size_t specularStride = 0;
};

// Where one pass's time went, stage by stage, for the benchmarks: seconds
// of the steady clock from the end of one stage to the end of the next, on
// the thread that runs the pass. The centre sums are either one chain
// (kCentreSums) or tiles, whose estimates and roundings go over the pixels
// on every thread and whose composition runs on one. The fill of the
// points left out while there might be one cluster counts to kPoints.
struct PassStageTimes {
  enum Stage {
    kMinima,          // the sum of the minima, with the line maxima
    kPoints,          // mask, points and pairs, the first leader's test
    kLeaders,         // the other leaders and the grouping labels
    kCentreSums,      // one chain in pixel order
    kSumEstimates,    // by tiles: the estimates and their plan
    kSumRoundings,    // by tiles: each tile's terms on their grids
    kSumComposition,  // by tiles: the tiles composed in pixel order
    kNearest,         // the nearest centre, with the ratios' count
    kRatios,          // the cluster ratios from the count
    kOutputs,         // the diffuse and specular rows
    kStageCount
  };
  double seconds[kStageCount] = {};
};

// The intermediate planes of one pass, in pixel order, for tests: what the
// timed pass itself never writes out.
struct PassTrace {
  double meanMin = 0.0;
  std::vector<uint8_t> minPlane, maxPlane, rangePlane, maskPlane;
  std::vector<uint8_t> labelPlane;        // after the clustering; no clustering after -1
  std::vector<ChromaPoint> chromaPoints;  // highlight pixels; 0 elsewhere
};

class SeparationPass {
 public:
  // `threads` 0 means DefaultThreadCount(). `set` must be one of
  // SupportedInstructionSets(); by default the last.
  explicit SeparationPass(int threads = 0);
  SeparationPass(int threads, InstructionSet set);
  ~SeparationPass();
  SeparationPass(const SeparationPass&) = delete;
  SeparationPass& operator=(const SeparationPass&) = delete;

  // When the planes of points (16 bytes a pixel, most of the working
  // memory) are mapped: before the pass, so that it takes no page fault; or
  // when the pass first writes them, which it does not for most pictures
  // (with one cluster their points are never stored), whose pages are then
  // never cleared at all. For a whole run, which pays for both, the second
  // costs no more.
  enum class PointMapping { kBeforeThePass, kWhenWritten };

  // Allocates and maps the working buffers for a width x height picture.
  // False when memory runs out.
  bool Prepare(int32_t width, int32_t height, PointMapping mapping = PointMapping::kBeforeThePass);

  // Separates images.input (of the prepared size) into the diffuse and
  // specular rows (the row padding is not touched). Returns the cluster
  // count, or -1 when there were more than 100 clusters (every highlight
  // pixel then becomes fully specular). With `times`, adds each stage's
  // time to it.
  int32_t Run(const PassImages& images, double percentile, double clusterThreshold,
              PassTrace* trace = nullptr, PassStageTimes* times = nullptr);

  // Sets `bytes` bytes from `buffer` on to 0 on the pass's threads, which
  // also maps their pages: for the outputs' rows before the pass.
  void Clear(void* buffer, size_t bytes);

  int threads() const;
  InstructionSet instructionSet() const;

 private:
  bool PrepareBuffers(int32_t width, int32_t height, PointMapping mapping);
  bool AllocatePlanes(int32_t width, int32_t height);

  std::unique_ptr<fast::PassState> state_;
};

}  // namespace highlights
