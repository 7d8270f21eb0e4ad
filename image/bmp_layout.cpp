#include "image/bmp_layout.h"

#include <cstdint>

namespace highlights {

namespace {

// Header length from which the three bit-field masks are part of the header
// itself (they follow its first 40 bytes); shorter headers are followed by
// them.
constexpr uint32_t kHeaderWithMasksSize = 52;

bool IsPaletteDepth(uint16_t bits) { return bits == 1 || bits == 4 || bits == 8; }

bool IsKnownBitCount(uint16_t bits) {
  return IsPaletteDepth(bits) || bits == 16 || bits == 24 || bits == 32;
}

// The route for a bit count and compression. Palette images may be stored
// as rows or run-length encoded; 16- and 32-bit images as plain words (with
// the format's default masks) or as bit fields; 24-bit images only as rows.
BmpError PickRoute(uint16_t bits, uint32_t compression, PixelRoute* route) {
  if (IsPaletteDepth(bits)) {
    switch (compression) {
      case BI_RGB:
        *route = PixelRoute::kStoredRows;
        return BmpError::kNone;
      case BI_RLE8:
        *route = PixelRoute::kRle8;
        return BmpError::kNone;
      case BI_RLE4:
        *route = PixelRoute::kRle4;
        return BmpError::kNone;
      default:
        return BmpError::kCompressionNotSupported;
    }
  }
  const bool plainOrFields = compression == BI_RGB || compression == BI_BITFIELDS;
  if (bits == 16 && plainOrFields) {
    *route = PixelRoute::kBitFields16;
  } else if (bits == 32 && plainOrFields) {
    *route = PixelRoute::kBitFields32;
  } else if (bits == 24 && compression == BI_RGB) {
    *route = PixelRoute::kStoredRows;
  } else {
    return BmpError::kUnknownCompression;
  }
  return BmpError::kNone;
}

// Width, row count and row order. A negative height means rows stored top
// row first; run-length encoded data cannot be stored that way. The most
// negative height has no positive counterpart.
BmpError PlanRows(const BITMAPINFOHEADER& info, BmpLayout* layout) {
  if (info.biHeight < 0 && IsRunLengthEncoded(layout->route)) {
    return BmpError::kCompressionNotSupported;
  }
  if (info.biWidth < 0 || info.biHeight == INT32_MIN) return BmpError::kNoMemory;
  layout->width = info.biWidth;
  layout->topDown = info.biHeight < 0;
  layout->rows = layout->topDown ? -info.biHeight : info.biHeight;
  return BmpError::kNone;
}

// The stored rows and the image's bitmap block must both be describable by
// the format's 32-bit sizes; everything is computed in 64 bits, so nothing
// wraps on the way to that test.
BmpError PlanSizes(BmpLayout* layout) {
  const uint64_t width = static_cast<uint64_t>(layout->width);
  const uint64_t rows = static_cast<uint64_t>(layout->rows);
  const uint16_t bits = layout->fileBitCount;
  layout->fileRowBytes = BmpRowBytes(width, bits);
  layout->fileDataBytes = layout->fileRowBytes * rows;

  // In memory, 16- and 32-bit images become 24-bit images without palette.
  // The bitmap's row stride is worked out from bits x width + 31 in 32 bits,
  // so that sum must fit too: a wide image with few rows (or none) could
  // otherwise pass the block-size test with a wrapped, too small stride.
  const uint64_t imageBits = IsPaletteDepth(bits) ? bits : 24;
  const uint64_t imagePaletteBytes = IsPaletteDepth(bits) ? 4u << bits : 0;
  const uint64_t blockBytes =
      kInfoHeaderSize + imagePaletteBytes + BmpRowBytes(width, imageBits) * rows;
  if (imageBits * width + 31 > UINT32_MAX || layout->fileDataBytes > UINT32_MAX ||
      blockBytes > UINT32_MAX) {
    return BmpError::kNoMemory;
  }

  if (IsRunLengthEncoded(layout->route)) {
    layout->minimumDataBytes = 2;  // at least the end-of-bitmap code
  } else if (rows == 0 || width == 0) {
    layout->minimumDataBytes = 0;
  } else {
    const uint64_t lastRowPixelBytes = (bits * width + 7) / 8;
    layout->minimumDataBytes = layout->fileRowBytes * (rows - 1) + lastRowPixelBytes;
  }
  return BmpError::kNone;
}

// Where masks, palette and pixels start. After the info header come the
// masks (unless the header holds them), then the palette; the pixel data
// starts where the file header says, or, without one, right after the
// palette as the file declares it.
void PlanPositions(const BmpHeaders& headers, BmpLayout* layout) {
  const BITMAPINFOHEADER& info = headers.info;
  const uint64_t headerStart = headers.start + (headers.hasFileHeader ? kFileHeaderSize : 0);
  const uint64_t storedHeaderBytes = headers.coreForm ? kCoreHeaderSize : info.biSize;
  uint64_t afterHeader = headerStart + storedHeaderBytes;

  const bool wordPixels =
      layout->route == PixelRoute::kBitFields16 || layout->route == PixelRoute::kBitFields32;
  if (wordPixels && info.biCompression == BI_BITFIELDS) {
    layout->masksInFile = true;
    if (storedHeaderBytes >= kHeaderWithMasksSize) {
      layout->masksStart = headerStart + kInfoHeaderSize;
    } else {
      layout->masksStart = afterHeader;
      afterHeader += kBitFieldMasksSize;
    }
  } else if (layout->route == PixelRoute::kBitFields16) {  // 5-5-5
    layout->redMask = 0x7C00;
    layout->greenMask = 0x03E0;
    layout->blueMask = 0x001F;
  } else if (layout->route == PixelRoute::kBitFields32) {  // blue, green, red, unused
    layout->redMask = 0x00FF0000;
    layout->greenMask = 0x0000FF00;
    layout->blueMask = 0x000000FF;
  }

  layout->paletteEntries = info.biClrUsed;
  layout->paletteEntryBytes = headers.coreForm ? 3 : 4;
  layout->paletteStart = afterHeader;
  if (headers.hasFileHeader && headers.pixelOffset != 0) {
    layout->pixelStart = headers.start + headers.pixelOffset;
  } else {
    layout->pixelStart = afterHeader + uint64_t{layout->paletteEntries} * layout->paletteEntryBytes;
  }
}

}  // namespace

BmpError PlanBmpLayout(const BmpHeaders& headers, BmpLayout* layout) {
  const BITMAPINFOHEADER& info = headers.info;
  *layout = BmpLayout{};
  if (!IsKnownBitCount(info.biBitCount)) return BmpError::kUnsupportedBitCount;
  layout->fileBitCount = info.biBitCount;
  if (BmpError error = PickRoute(info.biBitCount, info.biCompression, &layout->route);
      error != BmpError::kNone) {
    return error;
  }
  if (BmpError error = PlanRows(info, layout); error != BmpError::kNone) return error;
  if (BmpError error = PlanSizes(layout); error != BmpError::kNone) return error;
  PlanPositions(headers, layout);
  return BmpError::kNone;
}

}  // namespace highlights
