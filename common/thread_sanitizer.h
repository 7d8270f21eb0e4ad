// Whether this build runs under ThreadSanitizer (HIGHLIGHTS_THREAD_SANITIZER
// then defined), and the sanitizer's calls by which code tells it of an
// ordering it cannot see: the thread library is not built with it.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define HIGHLIGHTS_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HIGHLIGHTS_THREAD_SANITIZER 1
#endif
#endif

#if defined(HIGHLIGHTS_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif
