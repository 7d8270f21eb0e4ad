#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "common/machine.h"
#include "separation/gentle/blob_candidates.h"
#include "separation/gentle/gentle_tuning.h"
#include "separation/gentle/lobe_fit.h"
#include "separation/gentle/picture_rows.h"
#include "separation/gentle_separation.h"
#include "separation/parallel.h"

namespace highlights::gentle {

struct FreePlane {
  void operator()(float* p) const { std::free(p); }
};

struct GentleState {
  GentleState(int threadCount, const BlurKernels& blurKernels)
      : threads(threadCount), kernels(blurKernels), arena(threadCount) {}
  int threads;
  const BlurKernels& kernels;
  tbb::task_arena arena;
  int32_t width = -1;
  int32_t height = -1;
  // Zero but where the last run's lobes reached, which it clears again:
  // taken out per channel, then the specular values.
  std::unique_ptr<float, FreePlane> planes[4];
  CandidateBuffers search;
  std::vector<FitScratch> scratches;  // one for each of the arena's threads

  WorkPlanes Work() {
    return WorkPlanes{width, height, {planes[0].get(), planes[1].get(), planes[2].get()},
                      planes[3].get()};
  }
};

namespace {

// Whether a lobe taken out reaches the window.
bool TakenNearby(const std::vector<Lobe>& lobes, const PixelRect& window) {
  for (const Lobe& lobe : lobes) {
    if (lobe.reach.Meets(window)) return true;
  }
  return false;
}

bool Covered(const std::vector<Lobe>& lobes, const Candidate& candidate) {
  const int32_t x = static_cast<int32_t>(candidate.x);
  const int32_t y = static_cast<int32_t>(candidate.y);
  for (const Lobe& lobe : lobes) {
    const PixelRect& r = lobe.reach;
    if (x < r.x0 - 1 || x > r.x1 || y < r.y0 - 1 || y > r.y1) continue;
    if (lobe.DistanceSquared(candidate.x, candidate.y) <= 4.0) return true;
  }
  return false;
}

uint8_t* RowOf(uint8_t* bottomRow, size_t stride, int32_t height, int32_t y) {
  return bottomRow + static_cast<size_t>(height - 1 - y) * stride;
}

}  // namespace
}  // namespace highlights::gentle

namespace highlights {

using gentle::Candidate;
using gentle::Lobe;
using gentle::PixelChange;

GentlePass::GentlePass(int threads) : GentlePass(threads, SupportedInstructionSets().back()) {}

GentlePass::GentlePass(int threads, InstructionSet set)
    : state_(std::make_unique<gentle::GentleState>(
          threads > 0 ? threads : DefaultThreadCount(),
          gentle::BlurKernelsFor(set) != nullptr ? *gentle::BlurKernelsFor(set)
                                                 : gentle::WidestBlurKernels())) {}

GentlePass::~GentlePass() = default;

int GentlePass::threads() const { return state_->threads; }

bool GentlePass::Prepare(int32_t width, int32_t height) {
  gentle::GentleState& s = *state_;
  // The arena starts its threads here; the system may refuse them, which
  // the thread library reports by throwing.
  try {
    s.arena.initialize();
  } catch (const std::exception&) {
    return false;
  }
  if (width == s.width && height == s.height) return true;
  s.width = s.height = -1;
  const size_t n = std::max<size_t>(static_cast<size_t>(width) * static_cast<size_t>(height), 1);
  for (auto& plane : s.planes) {
    plane.reset(static_cast<float*>(std::calloc(n, sizeof(float))));
    if (plane == nullptr) return false;
  }
  s.width = width;
  s.height = height;
  return true;
}

GentleResult GentlePass::Run(const PassImages& images) { return Run(images, gentle::GentleTuning{}); }

GentleResult GentlePass::Run(const PassImages& images, const gentle::GentleTuning& tuning) {
  gentle::GentleState& s = *state_;
  if (images.width != s.width || images.height != s.height) return {};
  GentleResult result;
  const int32_t width = images.width;
  const int32_t height = images.height;
  const gentle::PictureRows picture{width, height, images.input, images.inputStride};
  try {
    s.arena.execute([&] {
      // The outputs start as the input and no specular value.
      ForEachPiece(static_cast<size_t>(height), 16, [&](size_t begin, size_t end) {
        for (size_t row = begin; row < end; ++row) {
          if (images.diffuse != images.input) {
            std::memcpy(images.diffuse + row * images.diffuseStride,
                        images.input + row * images.inputStride, 3 * static_cast<size_t>(width));
          }
          std::memset(images.specular + row * images.specularStride, 0, static_cast<size_t>(width));
        }
      });
      if (width == 0 || height == 0) return;
      const gentle::CandidateSearch search = gentle::FindCandidates(picture, tuning, s.kernels, s.search);
      if (!search.hasColour) return;
      const std::vector<Candidate>& candidates = search.candidates;

      // The candidates in their order, a batch fitted side by side: a fit
      // reads only its window, and the lobes of the batch before it are
      // taken out already; one whose window a lobe of its own batch reaches
      // is fitted again before it is taken, so that every fit sees the same
      // picture as in one sequence.
      gentle::WorkPlanes planes = s.Work();
      // A fit works in the scratch of the thread that runs it: a thread
      // runs one fit at a time, the fits running nothing else on the threads.
      s.scratches.resize(static_cast<size_t>(std::max(ArenaThreads(), 1)));
      auto fit = [&](const Candidate& c, bool takenNearby, Lobe& lobe) {
        const size_t slot = static_cast<size_t>(ThreadSlot());
        gentle::FitScratch spare;
        gentle::FitScratch& scratch = slot < s.scratches.size() ? s.scratches[slot] : spare;
        return gentle::FitLobe(picture, planes, c, tuning, takenNearby, scratch, lobe);
      };
      std::vector<Lobe> lobes;
      const size_t batch = static_cast<size_t>(std::max(16, 4 * s.threads));
      std::vector<Lobe> fitted(batch);
      std::vector<uint8_t> fits(batch);
      for (size_t first = 0; first < candidates.size(); first += batch) {
        const size_t count = std::min(batch, candidates.size() - first);
        ParallelFor(count, [&](size_t i) {
          const Candidate& c = candidates[first + i];
          fitted[i] = Lobe{};
          fits[i] = !gentle::Covered(lobes, c) &&
                    fit(c, gentle::TakenNearby(lobes, gentle::FitWindow(c, width, height)),
                        fitted[i]);
        });
        const size_t batchStart = lobes.size();
        for (size_t i = 0; i < count; ++i) {
          const Candidate& c = candidates[first + i];
          if (gentle::Covered(lobes, c)) continue;
          const gentle::PixelRect window = gentle::FitWindow(c, width, height);
          bool stale = false;
          for (size_t k = batchStart; k < lobes.size() && !stale; ++k) {
            stale = lobes[k].reach.Meets(window);
          }
          if (stale) fits[i] = fit(c, true, fitted[i]);
          if (!fits[i]) continue;
          gentle::TakeOut(picture, planes, fitted[i], tuning);
          lobes.push_back(fitted[i]);
        }
      }

      // The outputs: every lobe's changes found side by side from the
      // input, then combined (smallest diffuse, largest specular value),
      // which does not depend on their order.
      std::vector<std::vector<PixelChange>> changes(lobes.size());
      ParallelFor(lobes.size(), [&](size_t k) {
        gentle::LobeChanges(picture, planes, lobes[k], tuning, changes[k]);
      });
      for (const std::vector<PixelChange>& list : changes) {
        for (const PixelChange& change : list) {
          uint8_t* d = gentle::RowOf(images.diffuse, images.diffuseStride, height, change.y) +
                       3 * static_cast<size_t>(change.x);
          for (int c = 0; c < 3; ++c) {
            if (change.diffuse[c] >= 0) d[c] = std::min<uint8_t>(d[c], static_cast<uint8_t>(change.diffuse[c]));
          }
          uint8_t* sp = gentle::RowOf(images.specular, images.specularStride, height, change.y) +
                        change.x;
          *sp = std::max(*sp, change.specular);
        }
      }
      // The planes back to zero for the next picture.
      for (const Lobe& lobe : lobes) {
        const gentle::PixelRect& r = lobe.reach;
        for (int32_t y = r.y0; y < r.y1; ++y) {
          const size_t at = static_cast<size_t>(y) * width + r.x0;
          for (auto& plane : s.planes) std::fill_n(plane.get() + at, r.x1 - r.x0, 0.0f);
        }
      }
      result.highlightCount = static_cast<int32_t>(lobes.size());
    });
  } catch (const std::exception&) {
    // Memory or threads ran out. The planes may hold a half run's values:
    // made anew by the next Prepare.
    s.width = s.height = -1;
    return {};
  }
  result.ok = true;
  return result;
}

}  // namespace highlights
