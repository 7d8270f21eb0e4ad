// Splitting work among the arena's threads. Every split gives the same
// results: the work per pixel is independent, and what is summed across
// pieces is summed in integers.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>

#include "common/thread_sanitizer.h"

namespace highlights {

// What oneTBB guarantees around a parallel loop: all the caller did before
// it happens before every body, and every body before the loop returns;
// and a thread's slot in the arena (ThreadSlot, which picks per-thread
// counts) passes from one thread to the next only after the first has left
// its body. The library is not built with ThreadSanitizer, which cannot
// see that inside it; in such a build these edges are told to it, and they
// cost nothing in any other.
class ForkJoinEdges {
 public:
#if defined(HIGHLIGHTS_THREAD_SANITIZER)
  ForkJoinEdges() { __tsan_release(&fork_); }
  ~ForkJoinEdges() { __tsan_acquire(&join_); }
  void EnterBody() {
    __tsan_acquire(&fork_);
    __tsan_acquire(SlotToken());
  }
  void LeaveBody() {
    __tsan_release(SlotToken());
    __tsan_release(&join_);
  }

 private:
  // An address standing for the calling thread's slot: only its identity
  // matters, nothing is stored in it.
  static char* SlotToken() {
    static char tokens[kSlotTokens];
    const int slot = tbb::this_task_arena::current_thread_index();
    return &tokens[slot < 0 ? 0 : slot % kSlotTokens];
  }
  static constexpr int kSlotTokens = 4096;

  char fork_ = 0;
  char join_ = 0;
#else
  void EnterBody() {}
  void LeaveBody() {}
#endif
};

// Calls run(body, i) for every i in [0, count), one task each, on the
// threads of the arena the caller runs in. The one loop of the thread
// library that every ParallelFor goes through: its types, and so the names
// a sanitizer reports in its frames, stay short whatever the body is.
void ParallelForEachIndex(size_t count, void (*run)(const void* body, size_t index),
                          const void* body);

// Calls body(i) for every i in [0, count), one task each, on the threads
// of the arena the caller runs in.
template <typename Index, typename Body>
void ParallelFor(Index count, const Body& body) {
  if (count <= 0) return;
  ParallelForEachIndex(
      static_cast<size_t>(count),
      [](const void* b, size_t i) { (*static_cast<const Body*>(b))(static_cast<Index>(i)); },
      &body);
}

// Pixels per piece of a pass over consecutive pixel numbers: small enough
// to balance, large enough that a piece costs far more than handing it out.
inline constexpr size_t kPixelsPerPiece = 16384;

// Calls work(begin, end) for pieces of [0, count) of about `perPiece` items.
template <typename Work>
void ForEachPiece(size_t count, size_t perPiece, const Work& work) {
  if (count == 0) return;
  const size_t pieces = (count + perPiece - 1) / perPiece;
  ParallelFor(pieces, [&](size_t piece) {
    const size_t begin = piece * perPiece;
    work(begin, std::min(count, begin + perPiece));
  });
}

// The threads of the arena the caller runs in.
inline int ArenaThreads() { return tbb::this_task_arena::max_concurrency(); }

// The index of the calling thread's slot in the arena, 0 .. threads - 1.
inline int ThreadSlot() {
  const int slot = tbb::this_task_arena::current_thread_index();
  return slot < 0 ? 0 : slot;
}

}  // namespace highlights
