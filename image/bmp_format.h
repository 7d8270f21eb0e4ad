// The records of the BMP file format, under their standard names, and their
// byte-exact (de)serialisation. Sizes are those of the file format; the C++
// structs are only the in-memory form.
#pragma once

#include <cstdint>

#include "image/little_endian.h"

namespace highlights {

// Compression codes of biCompression.
inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_RLE8 = 1;
inline constexpr uint32_t BI_RLE4 = 2;
inline constexpr uint32_t BI_BITFIELDS = 3;

// "BM", read as a little-endian 16-bit word.
inline constexpr uint16_t kBmpSignature = 0x4D42;

inline constexpr uint32_t kFileHeaderSize = 14;
inline constexpr uint32_t kCoreHeaderSize = 12;
inline constexpr uint32_t kInfoHeaderSize = 40;

struct BITMAPFILEHEADER {
  uint16_t bfType = 0;
  uint32_t bfSize = 0;
  uint16_t bfReserved1 = 0;
  uint16_t bfReserved2 = 0;
  uint32_t bfOffBits = 0;
};

struct BITMAPINFOHEADER {
  uint32_t biSize = 0;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

// One palette entry as stored after a 40-byte info header.
struct RGBQUAD {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4, "palette entries are read and written in place");

inline void StoreFileHeader(uint8_t* bytes, const BITMAPFILEHEADER& h) {
  StoreLE16(bytes + 0, h.bfType);
  StoreLE32(bytes + 2, h.bfSize);
  StoreLE16(bytes + 6, h.bfReserved1);
  StoreLE16(bytes + 8, h.bfReserved2);
  StoreLE32(bytes + 10, h.bfOffBits);
}

inline BITMAPFILEHEADER LoadFileHeader(const uint8_t* bytes) {
  BITMAPFILEHEADER h;
  h.bfType = LoadLE16(bytes + 0);
  h.bfSize = LoadLE32(bytes + 2);
  h.bfReserved1 = LoadLE16(bytes + 6);
  h.bfReserved2 = LoadLE16(bytes + 8);
  h.bfOffBits = LoadLE32(bytes + 10);
  return h;
}

inline void StoreInfoHeader(uint8_t* bytes, const BITMAPINFOHEADER& h) {
  StoreLE32(bytes + 0, h.biSize);
  StoreLE32(bytes + 4, static_cast<uint32_t>(h.biWidth));
  StoreLE32(bytes + 8, static_cast<uint32_t>(h.biHeight));
  StoreLE16(bytes + 12, h.biPlanes);
  StoreLE16(bytes + 14, h.biBitCount);
  StoreLE32(bytes + 16, h.biCompression);
  StoreLE32(bytes + 20, h.biSizeImage);
  StoreLE32(bytes + 24, static_cast<uint32_t>(h.biXPelsPerMeter));
  StoreLE32(bytes + 28, static_cast<uint32_t>(h.biYPelsPerMeter));
  StoreLE32(bytes + 32, h.biClrUsed);
  StoreLE32(bytes + 36, h.biClrImportant);
}

inline BITMAPINFOHEADER LoadInfoHeader(const uint8_t* bytes) {
  BITMAPINFOHEADER h;
  h.biSize = LoadLE32(bytes + 0);
  h.biWidth = static_cast<int32_t>(LoadLE32(bytes + 4));
  h.biHeight = static_cast<int32_t>(LoadLE32(bytes + 8));
  h.biPlanes = LoadLE16(bytes + 12);
  h.biBitCount = LoadLE16(bytes + 14);
  h.biCompression = LoadLE32(bytes + 16);
  h.biSizeImage = LoadLE32(bytes + 20);
  h.biXPelsPerMeter = static_cast<int32_t>(LoadLE32(bytes + 24));
  h.biYPelsPerMeter = static_cast<int32_t>(LoadLE32(bytes + 28));
  h.biClrUsed = LoadLE32(bytes + 32);
  h.biClrImportant = LoadLE32(bytes + 36);
  return h;
}

// Bytes in one stored row of `width` pixels at `bitsPerPixel`, padded to a
// multiple of 4. Computed in 64 bits so that no header value can wrap it;
// callers decide whether the result fits the 32-bit fields of the format.
inline uint64_t BmpRowBytes(uint64_t width, uint64_t bitsPerPixel) {
  return ((bitsPerPixel * width + 31) / 32) * 4;
}

}  // namespace highlights
