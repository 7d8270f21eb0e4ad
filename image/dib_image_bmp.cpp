#include "image/dib_image_bmp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/bit_fields.h"
#include "image/bmp_layout.h"
#include "image/bmp_stream.h"

namespace highlights {

namespace {

void SetError(DibImage& image, BmpError error) { image.SetLastError(BmpErrorMessage(error)); }

// The 12-byte core header (16-bit width and height, planes, bit count) in
// the 40-byte form; it has no compression and no colour count.
BITMAPINFOHEADER LoadCoreHeader(const uint8_t* bytes) {
  BITMAPINFOHEADER header;
  header.biSize = kInfoHeaderSize;
  header.biWidth = LoadLE16(bytes + 4);
  header.biHeight = LoadLE16(bytes + 6);
  header.biPlanes = LoadLE16(bytes + 8);
  header.biBitCount = LoadLE16(bytes + 10);
  return header;
}

// Fills in what writers may leave 0: the size of the stored rows (left 0
// when even that does not fit the field) and the palette size of palette
// images, which 0 declares as 2^bits colours.
void CompleteInfoHeader(BITMAPINFOHEADER* header) {
  if (header->biSizeImage == 0) {
    const uint64_t width = header->biWidth < 0 ? 0 : static_cast<uint64_t>(header->biWidth);
    const int64_t height = header->biHeight;
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    const uint64_t sizeImage = BmpRowBytes(width, header->biBitCount) * rows;
    if (sizeImage <= UINT32_MAX) header->biSizeImage = static_cast<uint32_t>(sizeImage);
  }
  if (header->biClrUsed == 0 && header->biBitCount <= 8)
    header->biClrUsed = 1u << header->biBitCount;
}

// Reads the file header, when the data has one, and the info header. Data
// that does not start with "BM" is taken to start with the info header (a
// bitmap without file header), which is then read from the start again.
BmpError ReadHeaders(std::FILE* file, BmpHeaders* headers) {
  const std::optional<uint64_t> start = StreamPosition(file);
  uint8_t fileHeaderBytes[kFileHeaderSize];
  if (!start || !ReadExactly(file, fileHeaderBytes, sizeof fileHeaderBytes))
    return BmpError::kNotBmp;
  headers->start = *start;
  const BITMAPFILEHEADER fileHeader = LoadFileHeader(fileHeaderBytes);
  headers->hasFileHeader = fileHeader.bfType == kBmpSignature;
  if (headers->hasFileHeader) {
    headers->pixelOffset = fileHeader.bfOffBits;
  } else if (!MoveTo(file, *start)) {
    return BmpError::kInfoHeaderUnreadable;
  }
  if (!DibImageBMP::ReadInfoHeader(file, &headers->info, &headers->coreForm)) {
    return BmpError::kInfoHeaderUnreadable;
  }
  return BmpError::kNone;
}

// Where the stream's length is known, data too short for its pixels fails
// here, before the bitmap is allocated: a header may claim any size, but the
// memory spent on it is then bounded by the bytes really there.
BmpError CheckStreamHoldsPixels(std::FILE* file, const BmpLayout& layout) {
  if (layout.minimumDataBytes == 0) return BmpError::kNone;
  const std::optional<uint64_t> length = StreamLength(file);
  if (!length) return BmpError::kNone;  // found out while reading instead
  if (*length < layout.pixelStart || *length - layout.pixelStart < layout.minimumDataBytes) {
    return BmpError::kTruncated;
  }
  return BmpError::kNone;
}

struct FreeDeleter {
  void operator()(uint8_t* block) const { std::free(block); }
};

}  // namespace

bool DibImageBMP::Encode(std::FILE* file) {
  if (dib == nullptr) {
    SetError(*this, BmpError::kNothingToEncode);
    return false;
  }
  BITMAPFILEHEADER fileHeader;
  fileHeader.bfType = kBmpSignature;
  fileHeader.bfSize = DibSize() + kFileHeaderSize;
  fileHeader.bfOffBits = kFileHeaderSize + header.biSize + PaletteBytes();
  uint8_t fileHeaderBytes[kFileHeaderSize];
  StoreFileHeader(fileHeaderBytes, fileHeader);

  // The block already holds info header, palette and rows in file order.
  const size_t blockBytes = DibSize();
  if (file == nullptr ||
      std::fwrite(fileHeaderBytes, 1, kFileHeaderSize, file) != kFileHeaderSize ||
      std::fwrite(dib, 1, blockBytes, file) != blockBytes) {
    SetError(*this, BmpError::kWriteFailed);
    return false;
  }
  return true;
}

bool DibImageBMP::Decode(std::FILE* file) {
  const BmpError error = file == nullptr ? BmpError::kNotBmp : DecodeFrom(file);
  if (error == BmpError::kNone) return true;
  SetError(*this, error);
  return false;
}

// Headers, plan, then the bitmap: nothing is allocated before the headers
// have been found to describe a decodable image that the stream can hold.
BmpError DibImageBMP::DecodeFrom(std::FILE* file) {
  BmpHeaders headers;
  BmpLayout layout;
  BmpError error = ReadHeaders(file, &headers);
  if (error == BmpError::kNone) error = PlanBmpLayout(headers, &layout);
  if (error == BmpError::kNone) error = CheckStreamHoldsPixels(file, layout);
  if (error != BmpError::kNone) return error;

  // Whatever header length the file used, the image keeps a standard 40-byte
  // header, so the rows follow the palette without a gap and a saved copy is
  // an ordinary BMP file. Fields beyond the first 40 bytes are not kept.
  header.biSize = kInfoHeaderSize;
  if (Create(layout.width, layout.rows, layout.fileBitCount) == nullptr) return BmpError::kNoMemory;
  ReadPalette(file, layout);
  error = ReadPixels(file, layout);
  if (error == BmpError::kNone && layout.topDown) FlipRows();
  return error;
}

bool DibImageBMP::ReadPictureSize(const char* path, int32_t* width, int32_t* height) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  BmpHeaders headers;
  BmpLayout layout;
  BmpError error = ReadHeaders(file, &headers);
  if (error == BmpError::kNone) error = PlanBmpLayout(headers, &layout);
  // Only a file that holds all its stored rows is taken at its word.
  const bool known = error == BmpError::kNone && headers.hasFileHeader &&
                     !IsRunLengthEncoded(layout.route) &&
                     layout.minimumDataBytes > 0 && StreamLength(file).has_value() &&
                     CheckStreamHoldsPixels(file, layout) == BmpError::kNone;
  std::fclose(file);
  if (!known) return false;
  *width = layout.width;
  *height = layout.rows;
  return true;
}

bool DibImageBMP::ReadInfoHeader(std::FILE* file, BITMAPINFOHEADER* header, bool* coreForm) {
  if (file == nullptr || header == nullptr) return false;
  uint8_t bytes[kInfoHeaderSize] = {};
  if (!ReadExactly(file, bytes, 4)) return false;
  const uint32_t storedSize = LoadLE32(bytes);
  const bool core = storedSize == kCoreHeaderSize;
  // Only the header's own bytes are read: a core header or a short header
  // is followed by palette or pixel data, not by more header fields. The
  // bytes a short header lacks stay 0.
  const uint32_t headerBytes = core ? kCoreHeaderSize : std::min(storedSize, kInfoHeaderSize);
  if (headerBytes > 4 && !ReadExactly(file, bytes + 4, headerBytes - 4)) return false;
  *header = core ? LoadCoreHeader(bytes) : LoadInfoHeader(bytes);
  CompleteInfoHeader(header);
  if (coreForm != nullptr) *coreForm = core;
  return true;
}

// Takes the colours the file supplies, as whole entries. A palette cut
// short, or one declaring fewer colours than the image's palette holds, is
// no failure: the entries the file does not supply stay 0 (black).
void DibImageBMP::ReadPalette(std::FILE* file, const BmpLayout& layout) {
  RGBQUAD* palette = Palette();
  if (palette == nullptr || !MoveTo(file, layout.paletteStart)) return;
  const uint32_t entryBytes = layout.paletteEntryBytes;
  const uint32_t entries = std::min(layout.paletteEntries, header.biClrUsed);
  uint8_t stored[256 * 4];
  const size_t wanted = std::min<size_t>(size_t{entries} * entryBytes, sizeof stored);
  const size_t supplied = ReadUpTo(file, stored, wanted) / entryBytes;
  for (size_t i = 0; i < supplied; ++i) {
    const uint8_t* entry = stored + i * entryBytes;
    palette[i] = RGBQUAD{entry[0], entry[1], entry[2], entryBytes == 4 ? entry[3] : uint8_t{0}};
  }
}

BmpError DibImageBMP::ReadPixels(std::FILE* file, const BmpLayout& layout) {
  if (layout.route == PixelRoute::kBitFields16 || layout.route == PixelRoute::kBitFields32) {
    return ReadWordPixels(file, layout);
  }
  const bool runLength = IsRunLengthEncoded(layout.route);
  if (!runLength && layout.fileDataBytes == 0) return BmpError::kNone;  // no pixels at all
  if (!MoveTo(file, layout.pixelStart)) return BmpError::kTruncated;
  switch (layout.route) {
    case PixelRoute::kRle8:
      return DecodeRle8(file) ? BmpError::kNone : BmpError::kTruncated;
    case PixelRoute::kRle4:
      return DecodeRle4(file) ? BmpError::kNone : BmpError::kTruncated;
    default:
      break;
  }
  // Stored rows are laid out exactly as the block keeps them: one read.
  const size_t got = ReadUpTo(file, pixels, header.biSizeImage);
  return got >= layout.minimumDataBytes ? BmpError::kNone : BmpError::kTruncated;
}

// 16- and 32-bit words with their masks. 16-bit rows are read into the front
// of the image's own pixel block and spread in place; 32-bit words would
// outrun the 3-byte pixels they become, so they go through a scratch block.
BmpError DibImageBMP::ReadWordPixels(std::FILE* file, const BmpLayout& layout) {
  uint32_t redMask = layout.redMask, greenMask = layout.greenMask, blueMask = layout.blueMask;
  if (layout.masksInFile) {
    uint8_t masks[kBitFieldMasksSize];
    if (!MoveTo(file, layout.masksStart) || !ReadExactly(file, masks, sizeof masks)) {
      return BmpError::kTruncated;
    }
    redMask = LoadLE32(masks);
    greenMask = LoadLE32(masks + 4);
    blueMask = LoadLE32(masks + 8);
  }
  if (layout.fileDataBytes == 0) return BmpError::kNone;
  if (!MoveTo(file, layout.pixelStart)) return BmpError::kTruncated;

  const size_t dataBytes = layout.fileDataBytes;
  if (layout.route == PixelRoute::kBitFields16) {
    if (dataBytes > header.biSizeImage) return BmpError::kNoMemory;  // cannot happen: 2 bytes < 3
    if (ReadUpTo(file, pixels, dataBytes) < layout.minimumDataBytes) return BmpError::kTruncated;
    ExpandBitFields(pixels, redMask, greenMask, blueMask, 16);
    return BmpError::kNone;
  }
  std::unique_ptr<uint8_t, FreeDeleter> scratch(static_cast<uint8_t*>(std::calloc(dataBytes, 1)));
  if (scratch == nullptr) return BmpError::kNoScratchMemory;
  if (ReadUpTo(file, scratch.get(), dataBytes) < layout.minimumDataBytes)
    return BmpError::kTruncated;
  ExpandBitFields(scratch.get(), redMask, greenMask, blueMask, 32);
  return BmpError::kNone;
}

void DibImageBMP::ExpandBitFields(const uint8_t* source, uint32_t redMask, uint32_t greenMask,
                                  uint32_t blueMask, uint8_t bitsPerPixel) {
  if (pixels == nullptr || header.biBitCount != 24 || (bitsPerPixel != 16 && bitsPerPixel != 32))
    return;
  const uint32_t fieldBits = bitsPerPixel == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  const PixelFields fields =
      DescribePixelFields(redMask & fieldBits, greenMask & fieldBits, blueMask & fieldBits);
  const uint64_t width = static_cast<uint64_t>(header.biWidth);
  const uint64_t sourceRowBytes = BmpRowBytes(width, bitsPerPixel);
  // Backwards, last row and last pixel first: each 24-bit pixel lies at or
  // after the 16-bit word it comes from (rowStride >= sourceRowBytes and
  // 3x >= 2x), so an in-place expansion reads every word before any write
  // can reach it.
  for (uint64_t y = static_cast<uint64_t>(header.biHeight); y-- > 0;) {
    const uint8_t* in = source + y * sourceRowBytes;
    uint8_t* out = pixels + y * rowStride;
    for (uint64_t x = width; x-- > 0;) {
      const uint32_t value = bitsPerPixel == 16 ? LoadLE16(in + 2 * x) : LoadLE32(in + 4 * x);
      out[3 * x] = ExtractSample(value, fields.blue);
      out[3 * x + 1] = ExtractSample(value, fields.green);
      out[3 * x + 2] = ExtractSample(value, fields.red);
    }
    ClearRowPadding(static_cast<uint32_t>(y));
  }
}

// After an in-place expansion a row's padding holds leftovers of the 16-bit
// words; it is cleared so that saved copies carry no stray bytes.
void DibImageBMP::ClearRowPadding(uint32_t y) {
  const uint64_t pixelBytes = 3 * static_cast<uint64_t>(header.biWidth);
  uint8_t* row = pixels + uint64_t{y} * rowStride;
  std::memset(row + pixelBytes, 0, rowStride - pixelBytes);
}

// Top-down files store the top row first; the block keeps the bottom row
// first, so the rows change places in pairs. Rows of no bytes (width 0)
// need no moving, however many there are.
void DibImageBMP::FlipRows() {
  if (rowStride == 0) return;
  const uint64_t rows = static_cast<uint64_t>(header.biHeight);
  for (uint64_t bottom = 0; bottom < rows / 2; ++bottom) {
    uint8_t* low = pixels + bottom * rowStride;
    std::swap_ranges(low, low + rowStride, pixels + (rows - 1 - bottom) * rowStride);
  }
}

}  // namespace highlights
