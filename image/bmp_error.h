// The ways reading or writing a BMP file can fail, and the one fixed text
// each failure puts into an image's lastError.
#pragma once

namespace highlights {

enum class BmpError {
  kNone,
  kNotBmp,                   // not even a file header's worth of bytes
  kInfoHeaderUnreadable,     // the info header cannot be read
  kNoMemory,                 // the bitmap cannot be created (or its size is absurd)
  kCompressionNotSupported,  // palette image with a compression it cannot have
  kUnknownCompression,       // 16-, 24- or 32-bit image with a compression it cannot have
  kNoScratchMemory,          // the 32-bit rows' scratch block cannot be allocated
  kUnsupportedBitCount,      // a bit count that names no pixel format
  kTruncated,                // the data ends before the pixels do
  kWriteFailed,              // a write to the stream came up short
  kNothingToEncode,          // the image has no bitmap block
};

// The message for `error`; an empty text for kNone.
const char* BmpErrorMessage(BmpError error);

}  // namespace highlights
