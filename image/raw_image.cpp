#include "image/raw_image.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "image/byte_riffle.h"
#include "image/dib_image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace highlights {

namespace {

// The conversions transpose between the bitmap's rows and the record's
// columns, in tiles of this many columns by this many rows, a row of a tile
// at a time: one short stretch of bitmap bytes against one sample in each of
// the tile's record columns. Both sides of a tile stay in the cache, and the
// few record columns stay within the processor's table of recent memory
// pages (a tile's bitmap rows lie a whole row apart, one page each).
constexpr int kTileColumns = 16;
constexpr int kTileRows = 128;

uint32_t BytesPerSample(int32_t depth) {
  switch (static_cast<uint32_t>(depth)) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    case 3:
      return 8;
    default:
      return 0;
  }
}

// Three bytes in reverse order, read as a little-endian word with one more
// byte after them: blue, green, red become red, green, blue (and back).
uint32_t Reversed(uint32_t word) {
  return (word >> 16 & 0xFF) | (word & 0xFF00) | (word & 0xFF) << 16;
}

uint32_t LoadWord(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  return word;
}

uint32_t LoadThree(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16;
}

void StoreThree(uint8_t* bytes, uint32_t word) {
  bytes[0] = static_cast<uint8_t>(word);
  bytes[1] = static_cast<uint8_t>(word >> 8);
  bytes[2] = static_cast<uint8_t>(word >> 16);
}

// Picture row y, counted from the top, of rows that start at `top` and lie
// `rowStride` bytes apart (negative when they are stored bottom row first).
template <typename Byte>
Byte* PictureRow(Byte* top, ptrdiff_t rowStride, int y) {
  return top + static_cast<ptrdiff_t>(y) * rowStride;
}

// Three bytes in the record's order (red, green, blue) from three bytes in
// the rows' order, or back: reversed when the rows hold blue first.
template <bool kBlueFirst>
uint32_t Reordered(uint32_t word) {
  if constexpr (kBlueFirst) {
    return Reversed(word);
  } else {
    return word;
  }
}

// Calls copy(y, x0, columns) for every row of every tile: picture row y,
// columns x0 .. x0 + columns - 1.
template <typename CopyRow>
void ForEachTileRow(int width, int height, CopyRow copy) {
  for (int x0 = 0; x0 < width; x0 += kTileColumns) {
    const int columns = std::min(width - x0, kTileColumns);
    for (int y0 = 0; y0 < height; y0 += kTileRows) {
      const int y1 = std::min(height, y0 + kTileRows);
      for (int y = y0; y < y1; ++y) copy(y, x0, columns);
    }
  }
}

// A 24-bit pixel is moved as one four-byte load and one four-byte store
// where that is safe: the extra byte read then lies inside the bitmap row
// or the record, and the extra byte written belongs to a pixel that is
// written afterwards (the next pixel of the bitmap row, or the pixel below
// in the record column). That fails only for the picture's last column and,
// in the record, its bottom row; those move byte by byte.

// Rows of three-byte pixels into record columns (red, green, blue).
template <bool kBlueFirst>
void RowsToColumns(const uint8_t* top, ptrdiff_t rowStride, int width, int height,
                   uint8_t* samples) {
  const size_t columnBytes = 3 * static_cast<size_t>(height);
  ForEachTileRow(width, height, [&](int y, int x0, int columns) {
    const uint8_t* from = PictureRow(top, rowStride, y) + 3 * static_cast<size_t>(x0);
    uint8_t* to = samples + static_cast<size_t>(x0) * columnBytes + 3 * static_cast<size_t>(y);
    const int wide = y + 1 == height ? 0 : x0 + columns == width ? columns - 1 : columns;
    int i = 0;
    for (; i < wide; ++i, from += 3, to += columnBytes) {
      const uint32_t rgb = Reordered<kBlueFirst>(LoadWord(from));
      std::memcpy(to, &rgb, 4);
    }
    for (; i < columns; ++i, from += 3, to += columnBytes)
      StoreThree(to, Reordered<kBlueFirst>(LoadThree(from)));
  });
}

// Record columns (red, green, blue) into rows of three-byte pixels.
template <bool kBlueFirst>
void ColumnsToRows(const uint8_t* samples, int width, int height, uint8_t* top,
                   ptrdiff_t rowStride) {
  const size_t columnBytes = 3 * static_cast<size_t>(height);
  ForEachTileRow(width, height, [&](int y, int x0, int columns) {
    uint8_t* to = PictureRow(top, rowStride, y) + 3 * static_cast<size_t>(x0);
    const uint8_t* from =
        samples + static_cast<size_t>(x0) * columnBytes + 3 * static_cast<size_t>(y);
    const int wide = x0 + columns == width ? columns - 1 : columns;
    int i = 0;
    for (; i < wide; ++i, to += 3, from += columnBytes) {
      const uint32_t pixel = Reordered<kBlueFirst>(LoadWord(from));
      std::memcpy(to, &pixel, 4);
    }
    for (; i < columns; ++i, to += 3, from += columnBytes)
      StoreThree(to, Reordered<kBlueFirst>(LoadThree(from)));
  });
}

#if defined(__SSE2__)
// Transposes a 16 x 16 block of bytes held as 16 registers of 16 bytes
// (byte c of register r is element (r, c)). Interleaving register k with
// register k + 8 byte by byte moves the element at position L = 16r + c of
// the 256 to 2L mod 255; four rounds move it to 16L mod 255 = 16c + r.
void TransposeBlock(__m128i (&rows)[16]) {
  for (int round = 0; round < 4; ++round) RiffleBytes(rows);
}
#endif

// One byte per pixel, either way: `rowsToColumns` picks the direction.
// Whole 16 x 16 blocks are transposed in registers, the picture's right and
// bottom edges a byte at a time.
void TransposeBytes(uint8_t* top, ptrdiff_t rowStride, int width, int height, uint8_t* samples,
                    bool rowsToColumns) {
  const size_t columnBytes = static_cast<size_t>(height);
  int blockedWidth = 0, blockedHeight = 0;
#if defined(__SSE2__)
  blockedWidth = width / 16 * 16;
  blockedHeight = height / 16 * 16;
  for (int x0 = 0; x0 < blockedWidth; x0 += 16) {
    for (int y0 = 0; y0 < blockedHeight; y0 += 16) {
      uint8_t* column = samples + static_cast<size_t>(x0) * columnBytes + y0;
      __m128i block[16];
      for (int i = 0; i < 16; ++i) {
        const uint8_t* from =
            rowsToColumns ? PictureRow(top, rowStride, y0 + i) + x0 : column + i * columnBytes;
        block[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      }
      TransposeBlock(block);
      for (int i = 0; i < 16; ++i) {
        uint8_t* to =
            rowsToColumns ? column + i * columnBytes : PictureRow(top, rowStride, y0 + i) + x0;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block[i]);
      }
    }
  }
#endif
  // What the blocks left: the columns from blockedWidth on, and the rows
  // from blockedHeight on in the blocked columns.
  const auto copyPixel = [&](int x, int y) {
    uint8_t* row = PictureRow(top, rowStride, y) + x;
    uint8_t* column = samples + static_cast<size_t>(x) * columnBytes + y;
    if (rowsToColumns) {
      *column = *row;
    } else {
      *row = *column;
    }
  };
  for (int x = 0; x < width; ++x) {
    for (int y = x < blockedWidth ? blockedHeight : 0; y < height; ++y) copyPixel(x, y);
  }
}

// The top picture row of a bitmap and the step to the row below it: the
// rows are stored bottom row first. Null for an image without rows.
uint8_t* BitmapTop(const DibImage& image, int height) {
  if (height <= 0) return nullptr;
  return image.pixels + static_cast<size_t>(height - 1) * image.rowStride;
}

ptrdiff_t BitmapStep(const DibImage& image) { return -static_cast<ptrdiff_t>(image.rowStride); }

}  // namespace

bool FillRawImageFromRows(const uint8_t* top, ptrdiff_t rowStride, bool blueFirst, RawImage& raw) {
  if (raw.data == nullptr || (raw.channels != 1 && raw.channels != 3) ||
      (top == nullptr && raw.width != 0 && raw.height != 0)) {
    return false;
  }
  const int width = raw.width;
  const int height = raw.height;
  if (width == 0 || height == 0) return true;
  if (raw.channels == 1) {
    // The transpose goes both ways through one pointer; this way only reads it.
    TransposeBytes(const_cast<uint8_t*>(top), rowStride, width, height, raw.data, true);
  } else if (blueFirst) {
    RowsToColumns<true>(top, rowStride, width, height, raw.data);
  } else {
    RowsToColumns<false>(top, rowStride, width, height, raw.data);
  }
  return true;
}

bool FillRowsFromRawImage(const RawImage& raw, uint8_t* top, ptrdiff_t rowStride, bool blueFirst) {
  if (raw.data == nullptr || (raw.channels != 1 && raw.channels != 3) ||
      (top == nullptr && raw.width != 0 && raw.height != 0)) {
    return false;
  }
  const int width = raw.width;
  const int height = raw.height;
  if (width == 0 || height == 0) return true;
  if (raw.channels == 1) {
    TransposeBytes(top, rowStride, width, height, raw.data, false);
  } else if (blueFirst) {
    ColumnsToRows<true>(raw.data, width, height, top, rowStride);
  } else {
    ColumnsToRows<false>(raw.data, width, height, top, rowStride);
  }
  return true;
}

bool FillRawImageFromDib(const DibImage& image, RawImage& raw) {
  const int32_t width = image.header.biWidth;
  const int32_t height = image.header.biHeight;
  const uint16_t bits = image.header.biBitCount;
  const int channels = bits == 8 ? 1 : 3;
  if (image.pixels == nullptr || width != raw.width || height != raw.height ||
      raw.channels != channels || raw.data == nullptr) {
    return false;
  }
  if (bits == 8 || bits == 24) {
    return FillRawImageFromRows(BitmapTop(image, height), BitmapStep(image), true, raw);
  }
  std::memset(raw.data, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  return true;
}

bool FillDibFromRawImage(const RawImage& raw, DibImage& image) {
  const int width = raw.width;
  const int height = raw.height;
  const int bytesPerPixel = raw.channels;
  if (image.pixels == nullptr || image.header.biWidth != width || image.header.biHeight != height ||
      image.header.biBitCount != 8 * bytesPerPixel || (bytesPerPixel != 1 && bytesPerPixel != 3) ||
      raw.data == nullptr) {
    return false;
  }
  FillRowsFromRawImage(raw, BitmapTop(image, height), BitmapStep(image), true);
  // The padding at the end of each row is zero, whatever the block held.
  const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
  for (int row = 0; row < height; ++row) {
    std::memset(image.pixels + static_cast<size_t>(row) * image.rowStride + rowBytes, 0,
                image.rowStride - rowBytes);
  }
  return true;
}

RawImage RawImageOverPlane(int32_t width, int32_t height, uint16_t channels, uint8_t* plane) {
  RawImage record{};
  record.headerSize = 12;
  record.width = static_cast<uint16_t>(width);
  record.height = static_cast<uint16_t>(height);
  record.channels = channels;
  record.depth = 0;
  record.data = plane;
  return record;
}

RawImage* CreateRawImage(int32_t width, int32_t height, int32_t channels, int32_t depth) {
  if (width < 0 || height < 0 || channels < 0) return nullptr;
  if (width > UINT16_MAX || height > UINT16_MAX || channels > UINT16_MAX) return nullptr;
  const uint64_t byteCount = uint64_t{static_cast<uint32_t>(width)} *
                             static_cast<uint32_t>(height) * static_cast<uint32_t>(channels) *
                             BytesPerSample(depth);
  if (byteCount > UINT32_MAX) return nullptr;

  RawImage* raw = new (std::nothrow) RawImage{};
  if (raw == nullptr) return nullptr;
  raw->headerSize = 12;
  raw->width = static_cast<uint16_t>(width);
  raw->height = static_cast<uint16_t>(height);
  raw->channels = static_cast<uint16_t>(channels);
  raw->depth = static_cast<int16_t>(depth);
  // An empty record still gets a (one-byte) block, so data is never null.
  raw->data = static_cast<uint8_t*>(std::calloc(byteCount == 0 ? 1 : byteCount, 1));
  if (raw->data == nullptr) {
    delete raw;
    return nullptr;
  }
  return raw;
}

void ReleaseRawImage(RawImage* raw) {
  if (raw == nullptr) return;
  std::free(raw->data);
  delete raw;
}

RawImage* DibToRawImage(const DibImage* image) {
  if (image == nullptr || image->pixels == nullptr) return nullptr;
  RawImage* raw = CreateRawImage(image->header.biWidth, image->header.biHeight,
                                 image->header.biBitCount == 8 ? 1 : 3, 0);
  if (raw == nullptr) return nullptr;
  FillRawImageFromDib(*image, *raw);
  return raw;
}

DibImage* RawImageToDib(const RawImage* raw) {
  if (raw == nullptr) return nullptr;
  DibImage* image =
      new (std::nothrow) DibImage(raw->width, raw->height, raw->channels * 8, kFileTypeBmp);
  if (image == nullptr) return nullptr;
  if (image->pixels == nullptr) {
    delete image;
    return nullptr;
  }
  if (raw->channels == 1) image->FillGrayPalette();
  // Other channel counts leave the blank image as Create made it.
  FillDibFromRawImage(*raw, *image);
  return image;
}

}  // namespace highlights
