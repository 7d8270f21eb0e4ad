// Splitting a range of pixels among the arena's threads. Every split gives
// the same results: the work per pixel is independent, and what is summed
// across pieces is summed in integers.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>

namespace highlights::fast {

// Pixels per piece of a pass over consecutive pixel numbers: small enough
// to balance, large enough that a piece costs far more than handing it out.
inline constexpr size_t kPixelsPerPiece = 16384;

// Calls work(begin, end) for pieces of [0, count) of about `perPiece` items,
// on the threads of the arena the caller runs in.
template <typename Work>
void ForEachPiece(size_t count, size_t perPiece, const Work& work) {
  if (count == 0) return;
  const size_t pieces = (count + perPiece - 1) / perPiece;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, pieces, 1),
                    [&](const tbb::blocked_range<size_t>& range) {
                      for (size_t piece = range.begin(); piece != range.end(); ++piece) {
                        const size_t begin = piece * perPiece;
                        work(begin, std::min(count, begin + perPiece));
                      }
                    });
}

// The index of the calling thread's slot in the arena, 0 .. threads - 1.
inline int ThreadSlot() {
  const int slot = tbb::this_task_arena::current_thread_index();
  return slot < 0 ? 0 : slot;
}

}  // namespace highlights::fast
