// The pass: statistics, mask and points, clustering, cluster ratios and
// reconstruction, over the bitmap rows, on the threads of one arena. The
// stages that go over the bitmap's rows are in points.cpp and outputs.cpp,
// by the blocks of strip_layout.h; the planes between the stages are in
// pixel order, so that the clustering walks them straight.
#include "separation/separation_pass.h"

#include <tbb/task_arena.h>

#include <exception>

#include "separation/fast/buffer.h"
#include "separation/fast/clustering.h"
#include "separation/fast/outputs.h"
#include "separation/fast/pass_state.h"
#include "separation/fast/points.h"
#include "separation/fast/ratio_select.h"
#include "separation/fast/stage_clock.h"
#include "separation/fast/strip_layout.h"
#include "separation/parallel.h"
#include "separation/pixel_statistics.h"
#include "separation/ratio_order.h"

namespace highlights {
namespace fast {
namespace {

// The ratios' count as a hook of the nearest-centre pass.
struct RatioCounting {
  const uint8_t* labels;
  const uint16_t* pairs;
  double meanMin;
  RatioCounts* counts;
  bool countedWithPoints;  // the pixels labelled 1 by the points stage

  static bool Prepare(void* context, int32_t clusterCount) {
    const RatioCounting& c = *static_cast<RatioCounting*>(context);
    if (c.countedWithPoints && clusterCount == 1) {
      UseFirstClusterCounts(*c.counts);
      return false;
    }
    PrepareRatioCounts(*c.counts, clusterCount);
    return true;
  }
  static void Piece(void* context, size_t begin, size_t end) {
    const RatioCounting& c = *static_cast<RatioCounting*>(context);
    CountRatios(c.labels, c.pairs, begin, end, c.meanMin, *c.counts);
  }
  static kernels::PairCounting Counting(void* context) {
    const RatioCounting& c = *static_cast<RatioCounting*>(context);
    return {c.pairs, PairRowsOfThread(*c.counts)};
  }
};

// The planes a test asks for that come from the input alone, taken before
// the pass (whose diffuse rows may be the input's).
void TraceInput(const PassImages& images, PassTrace& trace) {
  const size_t n = static_cast<size_t>(images.width) * static_cast<size_t>(images.height);
  trace.minPlane.assign(n, 0);
  trace.maxPlane.assign(n, 0);
  trace.rangePlane.assign(n, 0);
  for (int32_t x = 0; x < images.width; ++x) {
    for (int32_t y = 0; y < images.height; ++y) {
      const uint8_t* bgr = RowFromTop(images.input, images.inputStride, images.height, y) + 3 * x;
      const size_t p = static_cast<size_t>(x) * static_cast<size_t>(images.height) + y;
      trace.minPlane[p] = MinimumOf(bgr[2], bgr[1], bgr[0]);
      trace.maxPlane[p] = MaximumOf(bgr[2], bgr[1], bgr[0]);
      trace.rangePlane[p] = static_cast<uint8_t>(trace.maxPlane[p] - trace.minPlane[p]);
    }
  }
}

// The rest, from the pass's own planes after it.
void TracePlanes(double meanMin, int32_t clusterCount, const PointPlanes& planes,
                 PassTrace& trace) {
  const size_t n = planes.pixelCount;
  trace.meanMin = meanMin;
  trace.maskPlane.assign(n, 0);
  trace.labelPlane.assign(n, 0);
  trace.chromaPoints.assign(n, ChromaPoint{0.0, 0.0});
  for (size_t p = 0; p < n; ++p) {
    if (planes.labels[p] == 0) continue;
    trace.maskPlane[p] = 1;
    trace.chromaPoints[p] = {planes.minChroma[p], planes.maxChroma[p]};
    if (clusterCount >= 0) trace.labelPlane[p] = planes.labels[p];
  }
}

}  // namespace

PassState::PassState(int threadCount, InstructionSet set)
    : threads(threadCount > 0 ? threadCount : DefaultThreadCount()),
      instructionSet(set),
      kernels(kernels::KernelsFor(set)),
      arena(threads) {
  if (kernels == nullptr) {
    instructionSet = InstructionSet::kScalar;
    kernels = &kernels::kScalarKernels;
  }
}

}  // namespace fast

SeparationPass::SeparationPass(int threads)
    : SeparationPass(threads, SupportedInstructionSets().back()) {}

SeparationPass::SeparationPass(int threads, InstructionSet set)
    : state_(std::make_unique<fast::PassState>(threads, set)) {}

SeparationPass::~SeparationPass() = default;

int SeparationPass::threads() const { return state_->threads; }

void SeparationPass::Clear(void* buffer, size_t bytes) {
  state_->arena.execute([&] { fast::ClearBytes(buffer, bytes); });
}
InstructionSet SeparationPass::instructionSet() const { return state_->instructionSet; }

bool SeparationPass::Prepare(int32_t width, int32_t height, PointMapping mapping) {
  // The arena starts its threads here; the system may refuse them (address
  // space runs short, say), which the thread library reports by throwing.
  try {
    return PrepareBuffers(width, height, mapping);
  } catch (const std::exception&) {
    return false;
  }
}

bool SeparationPass::PrepareBuffers(int32_t width, int32_t height, PointMapping mapping) {
  fast::PassState& s = *state_;
  if (width < 0 || height < 0) return false;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  s.arena.initialize();
  // The ratio ranking is built once per process; build it now, outside the
  // timed pass.
  SharedRatioOrder();
  if (s.width != width || s.height != height) {
    if (!AllocatePlanes(width, height)) return false;
  }
  if (mapping == PointMapping::kBeforeThePass && !s.pointPlanesMapped) {
    s.arena.execute([&] {
      fast::MapPages(s.planes.minChroma.get(), n * sizeof(double));
      fast::MapPages(s.planes.maxChroma.get(), n * sizeof(double));
    });
    s.pointPlanesMapped = true;
  }
  return true;
}

bool SeparationPass::AllocatePlanes(int32_t width, int32_t height) {
  fast::PassState& s = *state_;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  s.width = s.height = -1;
  s.pointPlanesMapped = false;
  fast::PointPlanes& planes = s.planes;
  if (!fast::AllocateBuffer(planes.minChroma, n) || !fast::AllocateBuffer(planes.maxChroma, n) ||
      !fast::AllocateBuffer(planes.labels, n) || !fast::AllocateBuffer(planes.pairs, n) ||
      !fast::AllocateBuffer(planes.stripHasAllPoints, fast::StripCount(width, height)) ||
      !fast::AllocateBuffer(s.labelRows, s.threads * fast::LabelRowBytes(width)) ||
      !fast::AllocateBuffer(s.lineMaxima, fast::LineMaximaBytes(width, height)) ||
      (s.ratioCounts.slotCount != s.threads &&
       !fast::AllocateRatioCounts(s.ratioCounts, s.threads))) {
    planes = fast::PointPlanes{};
    return false;
  }
  s.centreSums = std::make_unique<fast::CentreSumStorage>(n);
  planes.pixelCount = n;
  s.arena.execute([&] {
    fast::MapPages(planes.labels.get(), n);
    fast::MapPages(planes.pairs.get(), n * sizeof(uint16_t));
    fast::MapPages(planes.stripHasAllPoints.get(), fast::StripCount(width, height));
    fast::MapPages(s.labelRows.get(), s.threads * fast::LabelRowBytes(width));
    fast::MapPages(s.lineMaxima.get(), fast::LineMaximaBytes(width, height));
  });
  s.width = width;
  s.height = height;
  return true;
}

int32_t SeparationPass::Run(const PassImages& images, double percentile, double clusterThreshold,
                            PassTrace* trace, PassStageTimes* times) {
  fast::PassState& s = *state_;
  if (images.width != s.width || images.height != s.height) return 0;
  const fast::kernels::KernelTable& kernels = *s.kernels;
  fast::PointPlanes& planes = s.planes;
  const size_t n = planes.pixelCount;
  if (trace != nullptr) fast::TraceInput(images, *trace);
  double meanMin = 0.0;
  int32_t clusterCount = 0;
  s.arena.execute([&] {
    if (n == 0) return;
    fast::StageClock clock(times);
    meanMin = MeanOfMinima(fast::SumOfMinima(images, kernels, s.lineMaxima.get()), n);
    clock.Mark(PassStageTimes::kMinima);
    bool countedWithPoints = false;
    fast::FirstLeaderTest firstLeader =
        fast::ComputePoints(images, meanMin, clusterThreshold, s.lineMaxima.get(), planes, kernels,
                            s.ratioCounts, countedWithPoints);
    clock.Mark(PassStageTimes::kPoints);
    // The ratios' count is made by the nearest-centre pass, on each piece
    // while its labels are at hand.
    fast::RatioCounting counting{planes.labels.get(), planes.pairs.get(), meanMin, &s.ratioCounts,
                                 countedWithPoints};
    const fast::PieceHook hook{fast::RatioCounting::Prepare, fast::RatioCounting::Piece,
                               fast::RatioCounting::Counting, &counting};
    fast::FirstClusterFill filling{&images, meanMin, &planes, &kernels};
    firstLeader.fill = {fast::FirstClusterFill::Fill, &filling};
    const fast::PointFill& fill = firstLeader.fill;
    clusterCount =
        fast::ClusterPoints(planes.minChroma.get(), planes.maxChroma.get(), planes.labels.get(), n,
                            clusterThreshold, kernels, *s.centreSums, &hook, &firstLeader, &clock);
    // A trace wants every point, also where the clustering needed none; the
    // input is read before the outputs may be written over it.
    if (trace != nullptr && (clusterCount == 1 || clusterCount == -1)) fill.fill(fill.context);
    // Without clusters (none, or too many) every highlight pixel keeps
    // ratio 0.
    double ratios[256] = {};
    if (clusterCount >= 1) {
      fast::SelectClusterRatios(planes.labels.get(), planes.pairs.get(), n, clusterCount, meanMin,
                                percentile, s.ratioCounts, ratios, true);
    }
    clock.Mark(PassStageTimes::kRatios);
    fast::WriteOutputs(images, meanMin, clusterCount, s.lineMaxima.get(), planes.labels.get(),
                       ratios, kernels, s.labelRows.get());
    clock.Mark(PassStageTimes::kOutputs);
  });
  if (trace != nullptr) fast::TracePlanes(meanMin, clusterCount, planes, *trace);
  return clusterCount;
}

}  // namespace highlights