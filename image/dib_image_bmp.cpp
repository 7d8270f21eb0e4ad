#include "image/dib_image_bmp.h"

namespace {

constexpr const char* kNotBmp = "Not a BMP";
constexpr const char* kInfoError = "Error reading BMP info";
constexpr const char* kNoMemory = "Can't allocate memory";
constexpr const char* kCompressionNotSupported = "compression type not supported";
constexpr const char* kUnsupportedBitCount = "unsupported bit count";
constexpr const char* kTruncated = "BMP data truncated";
constexpr const char* kWriteError = "Error writing BMP file";
constexpr const char* kNothingToEncode = "No image to encode";

bool ReadExactly(std::FILE* file, void* destination, size_t count) {
  return std::fread(destination, 1, count, file) == count;
}

}  // namespace

bool DibImageBMP::Encode(std::FILE* file) {
  if (file == nullptr) return false;
  if (dib == nullptr) {
    SetLastError(kNothingToEncode);
    return false;
  }
  BITMAPFILEHEADER fileHeader;
  fileHeader.bfType = kBmpSignature;
  fileHeader.bfSize = DibSize() + kFileHeaderSize;
  fileHeader.bfOffBits = kFileHeaderSize + header.biSize + PaletteBytes();
  uint8_t fileHeaderBytes[kFileHeaderSize];
  StoreFileHeader(fileHeaderBytes, fileHeader);

  const size_t blockBytes = DibSize();
  if (std::fwrite(fileHeaderBytes, 1, kFileHeaderSize, file) != kFileHeaderSize ||
      std::fwrite(dib, 1, blockBytes, file) != blockBytes) {
    SetLastError(kWriteError);
    return false;
  }
  return true;
}

// Reads a file header, a 40-byte info header, the palette and uncompressed
// 8- or 24-bit rows.
bool DibImageBMP::Decode(std::FILE* file) {
  const long start = std::ftell(file);
  uint8_t fileHeaderBytes[kFileHeaderSize];
  if (!ReadExactly(file, fileHeaderBytes, sizeof fileHeaderBytes)) {
    SetLastError(kNotBmp);
    return false;
  }
  const BITMAPFILEHEADER fileHeader = LoadFileHeader(fileHeaderBytes);
  if (fileHeader.bfType != kBmpSignature) {
    SetLastError(kNotBmp);
    return false;
  }
  uint8_t infoBytes[kInfoHeaderSize];
  if (!ReadExactly(file, infoBytes, sizeof infoBytes)) {
    SetLastError(kInfoError);
    return false;
  }
  const BITMAPINFOHEADER info = LoadInfoHeader(infoBytes);
  if (info.biSize != kInfoHeaderSize) {
    SetLastError(kInfoError);
    return false;
  }
  if (info.biBitCount != 8 && info.biBitCount != 24) {
    SetLastError(kUnsupportedBitCount);
    return false;
  }
  if (info.biCompression != BI_RGB) {
    SetLastError(kCompressionNotSupported);
    return false;
  }
  header.biSize = kInfoHeaderSize;
  if (Create(info.biWidth, info.biHeight, info.biBitCount) == nullptr) {
    SetLastError(kNoMemory);
    return false;
  }
  if (RGBQUAD* palette = Palette()) {
    // A short palette is not fatal: entries the file lacks stay black.
    const size_t wanted = PaletteBytes();
    const size_t got = std::fread(palette, 1, wanted, file);
    (void)got;
  }
  if (fileHeader.bfOffBits != 0 &&
      std::fseek(file, start + static_cast<long>(fileHeader.bfOffBits), SEEK_SET) != 0) {
    SetLastError(kTruncated);
    return false;
  }
  // Every row must be there; only the padding after the very last row may be
  // missing, since some writers stop at the last pixel byte.
  const uint32_t lastRowPixelBytes =
      static_cast<uint32_t>((uint64_t{header.biBitCount} * static_cast<uint32_t>(header.biWidth) + 7) / 8);
  const size_t needed = header.biHeight == 0 ? 0 : header.biSizeImage - (rowStride - lastRowPixelBytes);
  if (std::fread(pixels, 1, header.biSizeImage, file) < needed) {
    SetLastError(kTruncated);
    return false;
  }
  return true;
}
