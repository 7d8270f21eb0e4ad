// RawImage: the plain interleaved image record the separation works on.
//
// Samples are unpadded and stored column by column: the leftmost column
// first, each column from the top row down, so pixel (x, y) with y counted
// from the top is pixel number x * height + y and its samples start at
// (x * height + y) * channels. A three-channel pixel holds red, green, blue.
#pragma once

#include <cstddef>
#include <cstdint>

namespace highlights {

class DibImage;

struct RawImage {
  int16_t headerSize;  // 12 when created; nothing reads it
  uint16_t width;
  uint16_t height;
  uint16_t channels;
  int16_t depth;  // 0: 1 byte, 1: 2 bytes, 2: 4 bytes, 3: 8 bytes per sample
  uint8_t* data;  // owned by the record
};

// A new record with a zero-filled block of width x height x channels samples
// of the depth code's size, or null for negative sizes, sizes beyond the
// record's 16-bit fields or a 32-bit byte count, or a failed allocation.
RawImage* CreateRawImage(int32_t width, int32_t height, int32_t channels, int32_t depth);

// A record over a plane of 8-bit samples that someone else owns: the
// conversions below read and write the plane itself. Never released.
RawImage RawImageOverPlane(int32_t width, int32_t height, uint16_t channels, uint8_t* plane);

// Frees the record and its block; null is accepted.
void ReleaseRawImage(RawImage* raw);

// A new record from a bitmap: one channel holding the palette indices of an
// 8-bit bitmap, three channels of red, green, blue for a 24-bit bitmap, three
// zero channels for any other bit count. Null for an image without a block.
RawImage* DibToRawImage(const DibImage* image);

// A new bitmap from a record: one channel becomes an 8-bit image with a grey
// palette, three channels a 24-bit image; other counts give a blank 24-bit
// image. The caller deletes the result. Null when the bitmap cannot be made.
DibImage* RawImageToDib(const RawImage* raw);

// The two conversions into existing storage, for callers that have it: the
// record's samples from the bitmap (the record must have the bitmap's width
// and height, and one channel for an 8-bit bitmap, three for any other), and
// the bitmap's pixel rows from the record (an 8-bit bitmap for one channel,
// a 24-bit one for three, of the record's width and height), with the
// padding at the end of every row set to 0; the palette is not touched.
// False, with nothing written, when the two do not match.
bool FillRawImageFromDib(const DibImage& image, RawImage& raw);
bool FillDibFromRawImage(const RawImage& raw, DibImage& image);

// The same conversions against rows laid out by some other program: `top`
// is the first byte of the top picture row and `rowStride` the signed step
// in bytes from one picture row to the one below it (negative for rows
// stored bottom row first). Every row holds the record's width of pixels,
// three bytes each (red, green, blue, or blue first when `blueFirst`) for
// a three-channel record, one byte for a one-channel record; bytes beyond
// them in a row are neither read nor written. False, with nothing written,
// for a record of another channel count or without a block.
bool FillRawImageFromRows(const uint8_t* top, ptrdiff_t rowStride, bool blueFirst, RawImage& raw);
bool FillRowsFromRawImage(const RawImage& raw, uint8_t* top, ptrdiff_t rowStride, bool blueFirst);

}  // namespace highlights
