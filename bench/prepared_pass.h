// A pass of either method prepared for a benchmark's picture.
#pragma once

#include <benchmark/benchmark.h>

// The pass prepared for the picture's size; false, with the benchmark
// skipped, when memory runs out.
template <typename Picture, typename Pass>
bool Prepared(benchmark::State& state, const Picture& picture, Pass& pass) {
  if (pass.Prepare(picture.width, picture.height)) return true;
  state.SkipWithError("out of memory");
  return false;
}
