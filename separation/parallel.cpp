/*
 * Hands each index to a type-erased callback as a oneTBB task, between sanitizer edges.
 */
#include "separation/parallel.h"

namespace highlights {

void ParallelForEachIndex(size_t count, void (*run)(const void* body, size_t index),
                          const void* body) {
  ForkJoinEdges edges;
  // Grain 1 with simple_partitioner splits ranges down to single indices, so count 3 makes three
  // bodies.
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, count, 1),
      [&](const tbb::blocked_range<size_t>& range) {
        edges.EnterBody();
        for (size_t i = range.begin(); i != range.end(); ++i) run(body, i);
        edges.LeaveBody();
      },
      tbb::simple_partitioner());
}

}  // namespace highlights
