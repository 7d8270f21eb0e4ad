// The row cursor through which the RLE8 and RLE4 decoders of DibImageBMP
// write into an image's pixel block.
//
// An RLE stream is a sequence of two-byte codes: (n, v) with n > 0 is a run of
// n pixels made from v; (0, 0) ends a line, (0, 1) ends the bitmap, (0, 2, dx,
// dy) moves the position right and up, (0, n >= 3) is followed by n literal
// pixels, padded to an even number of bytes. Rows are numbered from the
// bottom of the picture, as the rows of the block are stored.
#pragma once

#include <cstdint>

namespace highlights {

class DibImage;

class RowCursor {
 public:
  // A cursor at row 0, the bottom row.
  explicit RowCursor(DibImage& image);

  // Makes row `r` the current row and returns its address. An index outside
  // the image changes nothing: a code addressed past the top row keeps
  // writing into the row selected last.
  uint8_t* SelectRow(int64_t r);

  // Writes one byte at `offset` bytes from the current row's start. Offsets
  // past the row's end run on into the rows above it, as the block stores
  // them; offsets past the end of the pixel block are dropped, so that no
  // stream can write outside the image.
  void PutByte(uint64_t offset, uint8_t value);

  // Sets the 4-bit pixel number `pixel` of the current row (pixel 2k is the
  // high half of byte k, pixel 2k + 1 its low half), keeping the other half
  // of the byte. Clipped like PutByte.
  void PutNibble(uint64_t pixel, uint8_t nibble);

  DibImage* image;
  int32_t row = 0;
  uint8_t* rowAddress = nullptr;

 private:
  // Bytes of the pixel block from the current row's start to the block's end.
  uint64_t roomFromRow_ = 0;
};

}  // namespace highlights
