// Everything one SeparationPass owns: its threads, its kernels and its
// planes, all made before the pass runs.
#pragma once

#include <tbb/task_arena.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "separation/fast/buffer.h"
#include "separation/fast/centre_sums.h"
#include "separation/fast/kernels/kernels.h"
#include "separation/fast/ratio_select.h"
#include "separation/separation_pass.h"

namespace highlights::fast {

// The planes of the pass in pixel order.
struct PointPlanes {
  Buffer<double> minChroma;  // written for highlight pixels only
  Buffer<double> maxChroma;
  Buffer<uint8_t> labels;             // see kernels::kUngrouped
  Buffer<uint16_t> pairs;             // BytePair(maximum, range) of every highlight pixel
  Buffer<uint8_t> stripHasAllPoints;  // per strip: no point was left out
  size_t pixelCount = 0;
};

struct PassState {
  explicit PassState(int threadCount, InstructionSet set);

  int threads;
  InstructionSet instructionSet;
  const kernels::KernelTable* kernels;
  tbb::task_arena arena;
  int32_t width = -1;
  int32_t height = -1;
  PointPlanes planes;
  bool pointPlanesMapped = false;  // minChroma and maxChroma
  Buffer<uint8_t> labelRows;       // a block of labels in rows, per thread, for the outputs
  Buffer<uint8_t> lineMaxima;      // the largest minimum of each line of every bitmap row
  RatioCounts ratioCounts;
  std::unique_ptr<CentreSumStorage> centreSums;
};

}  // namespace highlights::fast
