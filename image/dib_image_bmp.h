// DibImageBMP: the BMP file codec of DibImage.
//
// Reached through DibImage's file-type dispatch, which runs it on a temporary
// that borrows (Encode) or takes over (Decode) the caller's bitmap. It adds no
// state of its own.
//
// The writer writes one form: a 14-byte file header, the 40-byte info header,
// the palette and uncompressed rows. The reader takes data with or without
// the file header; 12-byte core headers and info headers of any length;
// 1-, 4- and 8-bit rows, stored or run-length encoded (RLE8, RLE4); 16- and
// 32-bit words, plain or with bit-field masks; 24-bit rows; bottom-up or
// top-down row order. 16- and 32-bit files become 24-bit images.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image/bmp_error.h"
#include "image/dib_image.h"

namespace highlights {

struct BmpLayout;

class DibImageBMP : public DibImage {
 public:
  explicit DibImageBMP(int32_t type = kFileTypeBmp) : DibImage(type) {}

  // Writes a 14-byte file header and the bitmap block at the stream's
  // position. False, with the reason in lastError, when there is no block or
  // not all of it could be written.
  bool Encode(std::FILE* file);

  // Replaces the image with the bitmap read from the stream's position. False,
  // with the reason in lastError, when the data is not a readable BMP or ends
  // before its pixels do.
  bool Decode(std::FILE* file);

  // Reads an info header at the stream's position into `header` in its
  // 40-byte form: a 12-byte core header is converted (`coreForm` set), a
  // shorter header has 0 for the fields it lacks, a longer one is read for
  // its first 40 bytes and keeps its biSize. Completes biSizeImage and
  // biClrUsed (0 means 2^bits colours) when the file leaves them 0. False when
  // the stream ends inside the header.
  static bool ReadInfoHeader(std::FILE* file, BITMAPINFOHEADER* header, bool* coreForm);

  // The width and height of the picture the BMP file at `path` holds, from
  // its headers alone, checked as decoding checks them first; false when
  // they do not describe one, for data without the "BM" file header, and
  // for a file whose length does not cover every stored row (run-length
  // encoded rows, a file cut short): a header's word is taken only where
  // the bytes bound it.
  static bool ReadPictureSize(const char* path, int32_t* width, int32_t* height);

  // Turns 16- or 32-bit pixel rows at `source` into the image's 24-bit rows,
  // each sample taken by its mask (a 16-bit file's masks count only their
  // low 16 bits). For 16 bits, `source` may be the front of the image's own
  // pixel block: the rows are expanded from the last pixel backwards, so no
  // word is overwritten before it is read. Other bit counts change nothing.
  void ExpandBitFields(const uint8_t* source, uint32_t redMask, uint32_t greenMask,
                       uint32_t blueMask, uint8_t bitsPerPixel);

  // Decode the RLE8 or RLE4 stream at the stream's position into the image's
  // blank rows, up to its end-of-bitmap code. False when the stream ends
  // before that code. Nothing is ever written outside the pixel block.
  bool DecodeRle8(std::FILE* file);
  bool DecodeRle4(std::FILE* file);

 private:
  BmpError DecodeFrom(std::FILE* file);
  void ReadPalette(std::FILE* file, const BmpLayout& layout);
  BmpError ReadPixels(std::FILE* file, const BmpLayout& layout);
  BmpError ReadWordPixels(std::FILE* file, const BmpLayout& layout);
  void ClearRowPadding(uint32_t y);
  void FlipRows();
};

}  // namespace highlights
