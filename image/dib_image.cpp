#include "image/dib_image.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "image/dib_image_bmp.h"
#include "image/replacing_file.h"

namespace highlights {

namespace {

constexpr const char* kUnsupportedFormat = "Unsupported operation for this format";

// Bit counts a bitmap in memory can have: everything else is rounded up to
// the next of 1, 4, 8 and 24 (so 16- and 32-bit files become 24-bit images).
uint16_t NormaliseBitCount(uint32_t bitsPerPixel) {
  const uint16_t bits = static_cast<uint16_t>(bitsPerPixel & 0xFFFF);
  if (bits <= 1) return 1;
  if (bits <= 4) return 4;
  if (bits <= 8) return 8;
  return 24;
}

uint32_t PaletteEntriesFor(uint16_t bits) {
  switch (bits) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

}  // namespace

DibImage::DibImage(int32_t type) { ResetToEmpty(type); }

DibImage::DibImage(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t type) {
  ResetToEmpty(type);
  Create(width, height, static_cast<uint32_t>(bitsPerPixel));
}

DibImage::DibImage(const char* fileName, int32_t type) {
  ResetToEmpty(type);
  Load(fileName, type);
}

DibImage::~DibImage() { ReleaseBlock(); }

void DibImage::ResetToEmpty(int32_t type) {
  dib = nullptr;
  header = BITMAPINFOHEADER{};
  header.biSize = kInfoHeaderSize;
  ClearBookkeeping();
  imageType = type;
}

void DibImage::CopyBookkeepingFrom(const DibImage& other) {
  rowStride = other.rowStride;
  pixels = other.pixels;
  blockOwner = other.blockOwner;
  imageType = other.imageType;
  colorModel = other.colorModel;
  std::memcpy(lastError, other.lastError, sizeof lastError);
}

void DibImage::ClearBookkeeping() {
  rowStride = 0;
  pixels = nullptr;
  blockOwner = nullptr;
  imageType = 0;
  colorModel = 0;
  std::memset(lastError, 0, sizeof lastError);
}

void DibImage::ReleaseBlock() {
  if (dib != nullptr && blockOwner == nullptr) std::free(dib);
  dib = nullptr;
  pixels = nullptr;
  blockOwner = nullptr;
}

void DibImage::SetLastError(const char* message) {
  std::strncpy(lastError, message, sizeof lastError - 1);
  lastError[sizeof lastError - 1] = '\0';
}

uint8_t* DibImage::Create(int32_t width, int32_t height, uint32_t bitsPerPixel) {
  ReleaseBlock();
  // An image emptied by TakeOver has biSize 0; a new block always starts with
  // a full 40-byte header copy, so the size must count it.
  if (header.biSize == 0) header.biSize = kInfoHeaderSize;

  const uint16_t bits = NormaliseBitCount(bitsPerPixel);
  header.biClrUsed = PaletteEntriesFor(bits);
  rowStride = ((static_cast<uint32_t>(bits) * static_cast<uint32_t>(width) + 31u) >> 5) * 4u;
  colorModel = bits <= 8 ? 1 : 2;

  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = bits;
  header.biCompression = BI_RGB;
  header.biSizeImage = rowStride * static_cast<uint32_t>(height);
  header.biXPelsPerMeter = 0;
  header.biYPelsPerMeter = 0;
  header.biClrImportant = 0;

  // The 32-bit arithmetic above wraps for sizes the format cannot describe;
  // such a block would be smaller than the rows written into it, so refuse.
  const uint64_t exactStride = BmpRowBytes(width < 0 ? 0 : static_cast<uint64_t>(width), bits);
  const uint64_t exactSize = uint64_t{header.biSize} + PaletteBytes() +
                             exactStride * (height < 0 ? 0 : static_cast<uint64_t>(height));
  if (width < 0 || height < 0 || header.biSize < kInfoHeaderSize || exactStride != rowStride ||
      exactSize > UINT32_MAX) {
    return nullptr;
  }

  // Zero-filled, so palette reserved bytes, row padding and any pixel that a
  // decoder does not reach are 0 rather than leftovers of the heap.
  dib = static_cast<uint8_t*>(std::calloc(DibSize(), 1));
  if (dib == nullptr) return nullptr;
  StoreInfoHeader(dib, header);
  pixels = PixelData();
  return dib;
}

uint32_t DibImage::PaletteBytes() const { return 4u * header.biClrUsed; }

uint8_t* DibImage::PixelData() const {
  if (dib == nullptr) return nullptr;
  return dib + LoadLE32(dib) + PaletteBytes();
}

RGBQUAD* DibImage::Palette() const {
  if (dib == nullptr || header.biClrUsed == 0) return nullptr;
  return reinterpret_cast<RGBQUAD*>(dib + kInfoHeaderSize);
}

uint32_t DibImage::DibSize() const { return header.biSize + PaletteBytes() + header.biSizeImage; }

void DibImage::FillGrayPalette() {
  RGBQUAD* palette = Palette();
  if (palette == nullptr) return;
  const uint32_t entries = header.biClrUsed;
  const uint32_t step = 255u / (entries - 1u);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t level = static_cast<uint8_t>(i * step);
    palette[i].rgbBlue = level;
    palette[i].rgbGreen = level;
    palette[i].rgbRed = level;
  }
}

DibImage* DibImage::ShareFrom(DibImage* other) {
  if (other == nullptr || other == this) return this;
  ReleaseBlock();
  header = other->header;
  CopyBookkeepingFrom(*other);
  dib = other->dib;
  blockOwner = other;
  return this;
}

void DibImage::TakeOver(DibImage* other) {
  if (other == nullptr || other == this) return;
  ReleaseBlock();
  header = other->header;
  CopyBookkeepingFrom(*other);
  dib = other->dib;

  other->header = BITMAPINFOHEADER{};
  other->ClearBookkeeping();
  other->dib = nullptr;
}

bool DibImage::Encode(std::FILE* file, int32_t type) {
  if (type != kFileTypeBmp) {
    SetLastError(kUnsupportedFormat);
    return false;
  }
  DibImageBMP writer(kFileTypeBmp);
  writer.ShareFrom(this);
  if (writer.Encode(file)) return true;
  std::memcpy(lastError, writer.lastError, sizeof lastError);
  return false;
}

bool DibImage::Decode(std::FILE* file, int32_t type) {
  if (type != kFileTypeBmp) {
    SetLastError(kUnsupportedFormat);
    return false;
  }
  DibImageBMP reader(kFileTypeBmp);
  reader.TakeOver(this);
  if (reader.Decode(file)) {
    TakeOver(&reader);
    return true;
  }
  std::memcpy(lastError, reader.lastError, sizeof lastError);
  return false;
}

// A failure to create the file leaves lastError as it was (errno says why);
// a failed write or flush puts the system's reason there ("No space left on
// device"), the encoder's own text only when the system gave none.
bool DibImage::Save(const char* fileName, int32_t type) {
  highlights::PendingOutput target(fileName != nullptr ? fileName : "");
  if (target.stream() == nullptr) {
    errno = target.errorNumber();
    return false;
  }
  errno = 0;
  if (!Encode(target.stream(), type)) {
    if (errno != 0 && std::ferror(target.stream())) SetLastError(std::strerror(errno));
    return false;
  }
  if (target.Commit()) return true;
  SetLastError(target.Reason().c_str());
  return false;
}

bool DibImage::Load(const char* fileName, int32_t type) {
  std::FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return false;
  const bool decoded = Decode(file, type);
  std::fclose(file);
  return decoded;
}

}  // namespace highlights
