// Reading a BMP file's headers into a plan: how its pixels are stored (the
// decoding route) and where its palette, masks and pixel data lie in the
// stream. Everything here is decided before any pixel memory is allocated,
// so a header that describes an impossible image costs nothing.
#pragma once

#include <cstdint>

#include "image/bmp_error.h"
#include "image/bmp_format.h"

namespace highlights {

// How the pixel data of a file is turned into the rows of an image.
enum class PixelRoute {
  kStoredRows,  // 1-, 4-, 8- and 24-bit rows, read unchanged
  kRle8,
  kRle4,
  kBitFields16,  // 16-bit words, expanded in place into 24-bit rows
  kBitFields32,  // 32-bit words, read into a scratch block and expanded
};

inline bool IsRunLengthEncoded(PixelRoute route) {
  return route == PixelRoute::kRle8 || route == PixelRoute::kRle4;
}

// Bit-field masks: red, green, blue, 32 bits each.
inline constexpr uint32_t kBitFieldMasksSize = 12;

// The headers as found at the start of the data.
struct BmpHeaders {
  uint64_t start = 0;          // stream position of the first header byte
  bool hasFileHeader = false;  // false: the data starts with the info header
  uint32_t pixelOffset = 0;    // bfOffBits; 0 without a file header
  BITMAPINFOHEADER info;       // as ReadInfoHeader completed it
  bool coreForm = false;       // the info header was a 12-byte core header
};

struct BmpLayout {
  PixelRoute route = PixelRoute::kStoredRows;
  int32_t width = 0;
  int32_t rows = 0;      // |biHeight|
  bool topDown = false;  // rows stored top row first
  uint16_t fileBitCount = 0;

  // Palette entries that the file supplies, their size and where they start.
  uint32_t paletteEntries = 0;
  uint32_t paletteEntryBytes = 4;
  uint64_t paletteStart = 0;

  // Bit-field masks: read from the stream at masksStart, or the defaults of
  // the uncompressed 16- and 32-bit formats.
  bool masksInFile = false;
  uint64_t masksStart = 0;
  uint32_t redMask = 0, greenMask = 0, blueMask = 0;

  uint64_t pixelStart = 0;     // stream position of the pixel data
  uint64_t fileRowBytes = 0;   // one stored row, padding included
  uint64_t fileDataBytes = 0;  // all stored rows
  // The least the stream must hold from pixelStart on: every pixel byte
  // (only the padding of the last stored row may be missing) or, for an
  // RLE stream, its end-of-bitmap code.
  uint64_t minimumDataBytes = 0;
};

// Picks the route and locates the parts, or says why the file cannot be
// decoded. Fails with the message the first failing check calls for.
BmpError PlanBmpLayout(const BmpHeaders& headers, BmpLayout* layout);

}  // namespace highlights
