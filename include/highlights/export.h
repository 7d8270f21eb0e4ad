// HIGHLIGHTS_API marks the functions the library exports.
#pragma once

#if defined(HIGHLIGHTS_BUILDING_LIBRARY)
#define HIGHLIGHTS_API __attribute__((visibility("default")))
#else
#define HIGHLIGHTS_API
#endif
