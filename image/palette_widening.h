// Widening of palette bitmaps to 24-bit colour.
#pragma once

namespace highlights {

class DibImage;

// A new 24-bit bitmap of the same size in which every pixel of a 1-, 4- or
// 8-bit bitmap is replaced by the blue, green and red of its palette entry.
// The caller deletes the result. Null when the source has no block, is not a
// palette bitmap, or the new bitmap cannot be allocated.
DibImage* WidenToTrueColour(const DibImage& source);

}  // namespace highlights
