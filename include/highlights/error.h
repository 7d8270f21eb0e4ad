// The library's errors: one value per kind of failure, one message each.
#pragma once

#include <cstdint>

#include "highlights/export.h"

namespace highlights {

enum class Error : std::int32_t {
  kNone = 0,
  kInvalidImage,       // the input view: no data, a bad size, channel count or stride,
                       // or a buffer shorter than its rows
  kInvalidOutput,      // an output view: not the input's size, a bad channel count or
                       // stride, a buffer too short, or outputs that overlap
  kInvalidPercentile,  // the percentile is not a number from 0 to 1
  kInvalidThreshold,   // the threshold is not a finite number greater than 0
  kInvalidThreads,     // the thread count is negative
  kInvalidMethod,      // the method is not one the library knows
  kTooLarge,           // wider or taller than 65535 pixels, or 3 x width x height beyond 32 bits
  kOutOfMemory,        // a working buffer could not be allocated
  kReadFailed,         // a file could not be read or decoded
  kWriteFailed,        // a file could not be written
  kInternal,           // an unexpected failure inside the library
  kTooManyPixels,      // a picture file claims more pixels than Options::maxPixels allows
  kUnknownFormat,      // an output path's extension names no format the library writes
  kInvalidQuality,     // WriteOptions::quality is not from 1 to 100
};

// A short English description of `error`; never null.
HIGHLIGHTS_API const char* ErrorMessage(Error error) noexcept;

}  // namespace highlights
