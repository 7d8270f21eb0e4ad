// Buffer<T>: a heap array for the pass, aligned for wide loads, released
// with free(). Large buffers ask the system for huge pages, so that mapping
// them costs a few faults instead of one per 4 KB page. And the clearing and
// mapping of buffers on the threads of the calling arena.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "separation/parallel.h"

namespace highlights::fast {

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

template <typename T>
using Buffer = std::unique_ptr<T[], FreeDeleter>;

inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// Replaces `buffer` with room for `count` elements (at least one), not
// cleared. False when the memory is not there.
template <typename T>
bool AllocateBuffer(Buffer<T>& buffer, size_t count) {
  buffer.reset();
  const size_t wanted = (count == 0 ? 1 : count) * sizeof(T);
  const size_t alignment = wanted >= kHugePageBytes ? kHugePageBytes : 64;
  const size_t bytes = (wanted + alignment - 1) / alignment * alignment;
  void* block = std::aligned_alloc(alignment, bytes);
  if (block == nullptr) return false;
  if (alignment == kHugePageBytes) madvise(block, bytes, MADV_HUGEPAGE);  // a hint only
  buffer.reset(static_cast<T*>(block));
  return true;
}

// Zeroes a buffer, a piece on each of the arena's threads.
inline void ClearBytes(void* buffer, size_t bytes) {
  ForEachPiece(bytes, kHugePageBytes, [&](size_t begin, size_t end) {
    std::memset(static_cast<uint8_t*>(buffer) + begin, 0, end - begin);
  });
}

// Writes a byte of every page of a buffer, from the arena's threads, so that
// the system maps its pages (zeroed, as new pages come) before the pass
// rather than inside it.
inline void MapPages(void* buffer, size_t bytes) {
  constexpr size_t kPageBytes = 4096;
  ForEachPiece(bytes, kHugePageBytes, [&](size_t begin, size_t end) {
    volatile uint8_t* const first = static_cast<uint8_t*>(buffer);
    for (size_t offset = begin; offset < end; offset += kPageBytes) first[offset] = 0;
  });
}

}  // namespace highlights::fast
