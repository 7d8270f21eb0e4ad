// Builders for BMP test data, made from bytes in the tests themselves: file
// and info headers of every form, palettes, bit-field masks, padded rows and
// RLE codes, assembled into whole files; plus the streams the decoder reads
// them from. Nothing here checks anything, so tests of all kinds (and the
// fuzzer's seed writer) can share it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/bmp_format.h"

namespace highlights {
class DibImage;
}  // namespace highlights

namespace bmp_fixture {

using highlights::BI_RGB;
using highlights::DibImage;
using highlights::RGBQUAD;

using Bytes = std::vector<uint8_t>;

// Little-endian appenders.
void AppendU16(Bytes& bytes, uint16_t value);
void AppendU32(Bytes& bytes, uint32_t value);
void Append(Bytes& bytes, const Bytes& more);
// The first `count` bytes (all of them when there are fewer).
Bytes Prefix(const Bytes& bytes, size_t count);

// The fields of an info header, defaulting to a 40-byte header of a 1 x 1
// 24-bit image with everything else 0.
struct InfoFields {
  uint32_t size = 40;
  int32_t width = 1;
  int32_t height = 1;
  uint16_t planes = 1;
  uint16_t bitCount = 24;
  uint32_t compression = BI_RGB;
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
};

// The first min(size, 40) bytes of an info header with these fields, then
// `extra` (for instance masks inside a longer header), then zeros up to
// `size` bytes.
Bytes InfoHeader(const InfoFields& fields, const Bytes& extra = {});
// A 12-byte core header.
Bytes CoreHeader(uint16_t width, uint16_t height, uint16_t bitCount, uint16_t planes = 1);
Bytes FileHeader(uint32_t fileSize, uint32_t pixelOffset);

// Palette entries with distinct colours and reserved bytes: entry i is
// blue i, green 255 - i, red 7 i + 3 (mod 256), reserved i xor 0x5A.
std::vector<RGBQUAD> DistinctColours(uint32_t count);
Bytes QuadPalette(const std::vector<RGBQUAD>& colours);
// 3-byte entries, as after a core header; the reserved bytes are dropped.
Bytes TriplePalette(const std::vector<RGBQUAD>& colours);
Bytes Masks(uint32_t red, uint32_t green, uint32_t blue);

// Rows as stored: each row followed by zeros up to a multiple of 4 bytes.
Bytes PaddedRows(const std::vector<Bytes>& rows);
// Little-endian 16- or 32-bit words, one row.
Bytes Words16(const std::vector<uint16_t>& words);
Bytes Words32(const std::vector<uint32_t>& words);

// RLE codes, chained: RleCodes().Run(3, 5).EndOfLine().EndOfBitmap().
class RleCodes {
 public:
  RleCodes& Run(uint8_t count, uint8_t value);
  RleCodes& EndOfLine();
  RleCodes& EndOfBitmap();
  RleCodes& Delta(uint8_t dx, uint8_t dy);
  // An RLE8 literal run, one byte per pixel, padded to an even length.
  RleCodes& Literal8(const Bytes& indices);
  // An RLE4 literal run of `pixelCount` pixels packed two to a byte (left
  // pixel high), padded to an even number of data bytes.
  RleCodes& Literal4(uint8_t pixelCount, const Bytes& packed);
  RleCodes& Raw(const Bytes& bytes);
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A whole file: optional file header, info (or core) header, masks after
// it, palette and pixel data, in that order. bfOffBits and bfSize are
// computed unless given.
struct BmpFile {
  bool withFileHeader = true;
  Bytes header{};
  Bytes masks{};
  Bytes palette{};
  Bytes pixels{};
  std::optional<uint32_t> pixelOffset{};
  std::optional<uint32_t> fileSize{};
};
Bytes Assemble(const BmpFile& file);

// Streams over bytes. `Seekable` is an unnamed temporary file: every move
// works and its length is known. `LengthUnknown` reads and moves the same,
// but cannot tell its length (a move relative to the end fails), as some
// devices and pipes cannot.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
enum class StreamKind { kSeekable, kLengthUnknown };
FilePtr OpenStream(const Bytes& bytes, StreamKind kind = StreamKind::kSeekable);

// Decodes `bytes` into `image` through the file-type dispatch (type 0).
bool DecodeBytes(const Bytes& bytes, DibImage& image, StreamKind kind = StreamKind::kSeekable);
// The file that Encode (type 0) writes for `image`; empty when it fails.
Bytes EncodeToBytes(DibImage& image);

// The whole bitmap block (info header, palette, rows) of an image, for
// comparing two images byte for byte.
Bytes BlockOf(const DibImage& image);
// The pixel rows of an image, padding included.
Bytes PixelRowsOf(const DibImage& image);

// The texts a failing decode may leave in lastError.
const std::vector<std::string>& DecodeFailureMessages();

}  // namespace bmp_fixture
