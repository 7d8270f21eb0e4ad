// Asking for memory ahead of its use.
//
// The later stages touch the image only around its highlight pixels: short
// stretches with gaps between them, a pattern the hardware does not learn
// to fetch ahead. The stages therefore name the next stretches themselves.
#pragma once

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// Starts loading the cache line holding `address` into all cache levels.
// Only a hint: it changes no result and cannot fault.
inline void Prefetch(const void* address) {
#if defined(__SSE__)
  _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
  (void)address;
#endif
}
