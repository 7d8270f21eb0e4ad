/*
 * Maps each error code to a fixed string literal, so callers never free the text and it stays
 * valid for the whole run.
 */
#include "image/bmp_error.h"

namespace highlights {

const char* BmpErrorMessage(BmpError error) {
  switch (error) {
    case BmpError::kNone:
      return "";
    case BmpError::kNotBmp:
      return "Not a BMP";
    case BmpError::kInfoHeaderUnreadable:
      return "Error reading BMP info";
    case BmpError::kNoMemory:
      return "Can't allocate memory";
    case BmpError::kCompressionNotSupported:
      return "compression type not supported";
    case BmpError::kUnknownCompression:
      return "unknown compression";
    // Differs from kNoMemory's text only in its small first letter, so comparisons must respect
    // case.
    case BmpError::kNoScratchMemory:
      return "can't allocate memory";
    case BmpError::kUnsupportedBitCount:
      return "unsupported bit count";
    case BmpError::kTruncated:
      return "BMP data truncated";
    case BmpError::kWriteFailed:
      return "Error writing BMP file";
    case BmpError::kNothingToEncode:
      return "No image to encode";
  }
  // Reached only by a value outside the enum; having no default lets compilers warn when a new
  // code lacks a case.
  return "";
}

}  // namespace highlights
