// DibImage: one device-independent bitmap held in memory.
//
// The whole bitmap lives in a single heap block, `dib`, laid out exactly like
// the body of a BMP file after its 14-byte file header: the 40-byte info
// header, the palette (RGBQUAD entries) and the pixel rows, bottom row first,
// each row padded to a multiple of 4 bytes. Writing a file is therefore one
// file header plus one write of the block.
//
// An image either owns its block, borrows another image's block (`ShareFrom`,
// `blockOwner` names the owner) or has none (`pixels` is null). Loading and
// saving go through a file-type dispatch; type 0, BMP, is the only type.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image/bmp_format.h"

namespace highlights {

inline constexpr int32_t kFileTypeBmp = 0;

class DibImage {
 public:
  // An empty image: no block, `pixels` null.
  explicit DibImage(int32_t type);
  // A blank bitmap made by `Create`; test `pixels` to see whether it worked.
  DibImage(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t type);
  // An image loaded from a file by `Load`; `pixels` is null when that failed.
  DibImage(const char* fileName, int32_t type);
  virtual ~DibImage();

  DibImage(const DibImage&) = delete;
  DibImage& operator=(const DibImage&) = delete;

  // Replaces the image with a blank, zero-filled bitmap. The bit count is
  // normalised to 1, 4, 8 or 24 (only its low 16 bits count). Returns the new
  // block, or null when it cannot be allocated or its size does not fit the
  // format's 32-bit fields; the image then has no block.
  uint8_t* Create(int32_t width, int32_t height, uint32_t bitsPerPixel);

  uint32_t PaletteBytes() const;  // 4 x biClrUsed
  uint8_t* PixelData() const;     // first (bottom) pixel row, or null
  RGBQUAD* Palette() const;       // first palette entry, or null
  uint32_t DibSize() const;       // bytes in the whole block

  // Writes an even grey ramp from black to white into the palette.
  void FillGrayPalette();

  // Makes this (empty) image a non-owning user of `other`'s block.
  DibImage* ShareFrom(DibImage* other);
  // Moves `other`'s bitmap into this image and leaves `other` empty.
  void TakeOver(DibImage* other);

  // File-type dispatch. Failures return false with the reason in `lastError`.
  bool Encode(std::FILE* file, int32_t type);
  bool Decode(std::FILE* file, int32_t type);
  // Writes the file through a temporary beside it that replaces the target
  // only once it is complete, so a failed save never damages an existing file
  // (whose permission bits the new one keeps). A failed write leaves the
  // system's reason in lastError; a file that cannot be created leaves
  // lastError as it was and the reason in errno.
  bool Save(const char* fileName, int32_t type);
  bool Load(const char* fileName, int32_t type);

  // Copies `message` into `lastError`, cut to the field's 255 characters.
  void SetLastError(const char* message);

  uint8_t* dib = nullptr;
  BITMAPINFOHEADER header;

  // Bookkeeping, copied and cleared as one unit by ShareFrom and TakeOver.
  uint32_t rowStride = 0;
  uint8_t* pixels = nullptr;
  DibImage* blockOwner = nullptr;
  int32_t imageType = 0;
  uint8_t colorModel = 0;  // 1: palette indices, 2: 24-bit colour
  char lastError[256] = {};

 private:
  void ResetToEmpty(int32_t type);
  void CopyBookkeepingFrom(const DibImage& other);
  void ClearBookkeeping();
  // Frees the block if this image owns it; a borrowed block is only dropped.
  void ReleaseBlock();
};

}  // namespace highlights
