// Plane<T>: a zero-filled heap array released with free().
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

template <typename T>
using Plane = std::unique_ptr<T[], FreeDeleter>;

// Replaces `plane` with `count` zero elements (at least one, so that an empty
// plane is still a valid pointer). calloc gives zero pages that the system
// maps only when they are first written, so room that is never used costs no
// memory. False when the memory is not there.
template <typename T>
bool AllocatePlane(Plane<T>& plane, size_t count) {
  plane.reset(static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T))));
  return plane != nullptr;
}
