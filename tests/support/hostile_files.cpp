/*
 * Builds in memory image files that are cut short, damaged or claim far more than they hold, plus
 * two animations paired with their stills. Many builders take a sound file from formats_fixture or
 * a codec library, locate one structure in its bytes and change or cut there, leaving the rest as
 * the library wrote it; others join hand-made chunks or headers. PNG numbers go through the
 * big-endian helpers, TIFF ones through the little-endian helpers, which follow the first
 * directory alone. Require throws when a library's output lacks the expected layout, so a test
 * stops instead of running on a file without its intended defect.
 */
#include "tests/support/hostile_files.h"

#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/support/bmp_fixture.h"
#include "tests/support/formats_fixture.h"
#include "tests/support/jpeg_compression.h"

namespace hostile_files {

using formats_fixture::ReadAndRemove;
using formats_fixture::TemporaryPath;
namespace {

using formats_fixture::Noise;
using formats_fixture::Picture;

// Throws rather than asserts, so the check also holds in release builds. The search helpers end in
// Require(false, ...), and the return after it is there only to give the function a value on that
// path.
void Require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(std::string("hostile fixture: ") + what);
}

// The casts come before the shifts, as a byte of 0x80 or more shifted by 24 would not fit a signed
// int. There is no bounds check: four bytes must exist from `at` on.
uint32_t LoadBE32(const Bytes& bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

// Overwrites four existing bytes and never grows the vector; 64 becomes 00 00 00 40 (hex).
void StoreBE32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Writes the low `count` bytes and drops the higher bits: 65000 (0xFDE8) with count 2 is stored as
// E8 FD, and the bytes after it stay as they were.
void StoreLE(Bytes& bytes, size_t at, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t LoadLE(const Bytes& bytes, size_t at, int count) {
  uint32_t value = 0;
  // Starts at the highest byte, so that each step shifts the earlier ones up: E8 FD gives 0xFD,
  // then 0xFDE8. With a count above 4 the top bytes would be lost.
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

// ---- PNG chunks ----

Bytes PngChunk(const char* type, const Bytes& data) {
  // Four bytes each for length, type and checksum surround the data, so an empty chunk such as
  // IEND takes 12 bytes.
  Bytes chunk(12 + data.size());
  StoreBE32(chunk, 0, static_cast<uint32_t>(data.size()));
  std::memcpy(&chunk[4], type, 4);
  std::copy(data.begin(), data.end(), chunk.begin() + 8);
  // A PNG checksum covers the type and the data but not the length field, hence the start at byte
  // 4 and the size of data plus 4.
  StoreBE32(chunk, 8 + data.size(), formats_fixture::PngCrc({chunk.data() + 4, data.size() + 4}));
  return chunk;
}

// Where the chunk of `type` starts (its length field): the first or the
// last one of that type.
size_t FindPngChunk(const Bytes& png, const char* type, bool last = false) {
  // The signature fills bytes 0 to 7, so no chunk can start at 0 and that value can stand for "not
  // found".
  size_t found = 0;
  // Steps from chunk to chunk by the length fields, so the type's letters inside compressed data
  // cannot match. A chunk with 100 data bytes moves the position on by 112.
  for (size_t at = 8; at + 8 <= png.size(); at += 12 + LoadBE32(png, at)) {
    if (std::memcmp(&png[at + 4], type, 4) != 0) continue;
    found = at;
    if (!last) break;
  }
  Require(found != 0, "PNG chunk missing");
  return found;
}

// An `at` equal to the size appends; a larger one is not allowed.
Bytes Inserted(const Bytes& bytes, size_t at, const Bytes& inserted) {
  Bytes result(bytes.begin(), bytes.begin() + static_cast<long>(at));
  result.insert(result.end(), inserted.begin(), inserted.end());
  result.insert(result.end(), bytes.begin() + static_cast<long>(at), bytes.end());
  return result;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

Bytes PngHeaderChunk(uint32_t width, uint32_t height, uint8_t colourType) {
  // The last three bytes stay 0: deflate compression, the standard filter method and no
  // interlacing. The depth is fixed at 8 bits, so the colour type alone sets the bytes per pixel,
  // 4 for type 6 (RGBA).
  Bytes header(13, 0);
  StoreBE32(header, 0, width);
  StoreBE32(header, 4, height);
  header[8] = 8;
  header[9] = colourType;
  return PngChunk("IHDR", header);
}

Bytes Picture64x48() { return formats_fixture::PngBytes(Noise(64, 48, 3, 8)); }

// ---- TIFF directories ----

size_t TiffEntry(const Bytes& tiff, uint16_t tag) {
  // Bytes 4 to 7 of the header hold the directory's offset. The directory is a two-byte count,
  // then 12-byte entries: tag (2), type (2), value count (4), value or its offset (4). Callers
  // therefore add 2, 4 or 8 to the position returned here.
  const size_t directory = LoadLE(tiff, 4, 4);
  const uint32_t count = LoadLE(tiff, directory, 2);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = directory + 2 + 12 * size_t{i};
    if (LoadLE(tiff, entry, 2) == tag) return entry;
  }
  Require(false, "TIFF tag missing");
  return 0;
}

// Sets a one-value tag of the first directory to a LONG.
void SetTiffLong(Bytes& tiff, uint16_t tag, uint32_t value) {
  // Type and count are rewritten along with the value, because the entry may have been a SHORT, of
  // which a reader takes just two bytes. The file keeps its size, so other offsets stay valid.
  const size_t entry = TiffEntry(tiff, tag);
  StoreLE(tiff, entry + 2, 4, 2);
  StoreLE(tiff, entry + 4, 1, 4);
  StoreLE(tiff, entry + 8, value, 4);
}

// ---- JPEG scans ----

// Where the `index`-th start-of-scan marker (counting from 0) is.
size_t FindScan(const Bytes& jpeg, int index) {
  // Starts behind the two-byte start-of-image marker. `index` goes down only when a marker
  // matches, since && skips the decrement otherwise. Compressed data cannot imitate the marker: a
  // 0xFF there is followed by a zero or a restart marker.
  for (size_t at = 2; at + 1 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA && index-- == 0) return at;
  }
  Require(false, "JPEG scan missing");
  return 0;
}

// Takes channel 0 and narrows it to a byte, so the picture must have 8-bit samples.
Bytes GreyJpeg(const Picture& picture, const JpegScans& scans) {
  JpegCompression compression(picture.width, picture.height, 1, JCS_GRAYSCALE, 90, nullptr, scans);
  Bytes row(picture.width);
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) row[x] = static_cast<uint8_t>(picture.At(x, y, 0));
    compression.WriteRow(row.data());
  }
  return compression.Finish();
}

}  // namespace

Bytes TiffInOneHugeTile() {
  // The picture stays 16 x 16 with data for one small tile, while the directory announces a tile
  // of 32768 x 32768 x 3 bytes, 3 GiB once decoded. 32768 is a multiple of 16, as TIFF demands of
  // tile sides, so the size is not refused on that ground.
  Bytes tiff = formats_fixture::TiffBytes(Noise(16, 16, 3, 8), {.tiled = true, .deflate = true});
  SetTiffLong(tiff, TIFFTAG_TILEWIDTH, 32768);
  SetTiffLong(tiff, TIFFTAG_TILELENGTH, 32768);
  return tiff;
}

Bytes ProgressiveJpegCutAfterFirstScan(uint32_t width, uint32_t height) {
  // A smooth picture: the first scan is small, the coefficients it needs are not.
  Picture picture{width, height, 1, 8, {}};
  // The value changes only at multiples of 64, so each 8 x 8 block is flat and has no AC
  // coefficients to send. A progressive decoder still has to keep coefficients for the whole
  // picture between scans.
  picture.samples.resize(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      picture.samples[size_t{y} * width + x] = static_cast<uint16_t>((x / 64 + y / 64) % 200);
  const Bytes jpeg = GreyJpeg(picture, {.progressive = true});
  // Scan 1 is the second one, so the file ends just before its marker: the first scan is complete,
  // and neither a later scan nor the end-of-image marker follows.
  return Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(FindScan(jpeg, 1)));
}

Bytes JpegOfManyScans(int scans) {
  // The DC coefficients in one scan; then each AC coefficient k on its own,
  // its first scan sending all but its lowest `kRefinements` bits and one
  // refining scan for each of them.
  constexpr int kRefinements = 10;
  // The limit is one DC scan plus 63 coefficients with 11 scans each, 694 in all.
  Require(scans >= 1 && scans <= 1 + 63 * (kRefinements + 1), "scan count");
  std::vector<jpeg_scan_info> script;
  // The fields are the component count, the component indices, the first and last coefficient,
  // then the previous and the new lowest bit sent. Here the DC goes out at full precision at once.
  script.push_back({1, {0}, 0, 0, 0, 0});
  // Both loops stop at `scans`, so the script has exactly that many entries. With 14, the DC scan
  // and eleven for k = 1 make 12, and k = 2 gets its first scan and one refinement from bit 10 to
  // 9.
  for (int k = 1; k <= 63 && static_cast<int>(script.size()) < scans; ++k) {
    script.push_back({1, {0}, k, k, 0, kRefinements});
    for (int bit = kRefinements; bit > 0 && static_cast<int>(script.size()) < scans; --bit) {
      script.push_back({1, {0}, k, k, bit, bit - 1});
    }
  }
  // The options point into `script`, which has to stay alive and unchanged until GreyJpeg returns.
  return GreyJpeg(Noise(16, 16, 1, 8),
                  {.progressive = true, .script = script.data(), .count = scans});
}

Bytes PngClaimingAlpha(uint32_t width, uint32_t height) {
  // The start of a zlib stream: its header and a few deflate bytes.
  const Bytes data = {0x78, 0x9C, 0xED, 0xC1, 0x01, 0x0D, 0x00, 0x00, 0x00, 0xC2, 0xA0, 0xF7};
  // Colour type 6 makes the header claim width x height x 4 bytes against 12 bytes of data.
  // PngChunk computes the checksums, so these match and a reader is not stopped by them.
  return Joined({kPngSignature, PngHeaderChunk(width, height, 6), PngChunk("IDAT", data),
                 PngChunk("IEND", {})});
}

Bytes WithJpegFrameSize(Bytes jpeg, uint16_t width, uint16_t height) {
  // Looks for a baseline (C0) or progressive (C2) frame header and changes the first one. After
  // the marker come two length bytes and one of precision, then height before width. The scan data
  // still belong to the old size.
  for (size_t at = 2; at + 9 < jpeg.size(); ++at) {
    if (jpeg[at] != 0xFF || (jpeg[at + 1] != 0xC0 && jpeg[at + 1] != 0xC2)) continue;
    jpeg[at + 5] = static_cast<uint8_t>(height >> 8);
    jpeg[at + 6] = static_cast<uint8_t>(height);
    jpeg[at + 7] = static_cast<uint8_t>(width >> 8);
    jpeg[at + 8] = static_cast<uint8_t>(width);
    return jpeg;
  }
  Require(false, "JPEG frame header missing");
  return jpeg;
}

Bytes WebpHeaderOfLargestSize() {
  // The sizes must agree with the final 38 bytes: RIFF counts what follows its first 8 (30), and
  // the VP8L chunk counts what follows its own header (18: the signature byte, four of fields, 13
  // of zeros).
  Bytes webp = {'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
                18, 0, 0, 0, 0x2F};
  // Width and height less one, 14 bits each; no alpha, version 0.
  constexpr uint32_t kSideLessOne = 16382;
  const uint32_t fields = kSideLessOne | kSideLessOne << 14;
  for (int i = 0; i < 4; ++i) webp.push_back(static_cast<uint8_t>(fields >> (8 * i)));
  webp.resize(38, 0);
  return webp;
}

Bytes RleBmpOfEmptyLines(uint32_t width, uint32_t height) {
  using namespace bmp_fixture;
  // The codes move down 200 lines and end the bitmap without setting a pixel, so the pixel data
  // stay equally small whatever size the header claims.
  RleCodes codes;
  for (int line = 0; line < 200; ++line) codes.EndOfLine();
  codes.EndOfBitmap();
  return Assemble({.header = InfoHeader({.width = static_cast<int32_t>(width),
                                         .height = static_cast<int32_t>(height),
                                         .bitCount = 8,
                                         .compression = highlights::BI_RLE8,
                                         .clrUsed = 2}),
                   .palette = QuadPalette(DistinctColours(2)),
                   .pixels = codes.bytes()});
}

Bytes BlankFaxTiff(uint32_t width, uint32_t height) {
  const std::string path = TemporaryPath();
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  Require(tiff != nullptr, "TIFF open");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // Group 4 codes a row by its difference from the one above, so a blank row costs about one bit:
  // 8000 rows come to roughly 1000 bytes, however wide they are.
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  // Zero bits are white under MINISWHITE. The width is rounded up to whole bytes, so 10 pixels
  // take 2.
  const Bytes row((width + 7) / 8, 0);
  for (uint32_t y = 0; y < height; ++y) {
    Require(TIFFWriteScanline(tiff, const_cast<uint8_t*>(row.data()), y, 0) == 1, "TIFF row");
  }
  // Closing writes the directory, so it has to come before the file is read back.
  TIFFClose(tiff);
  return ReadAndRemove(path);
}

Bytes BmpHeaderClaiming(int32_t width, int32_t height, uint16_t bitCount) {
  using namespace bmp_fixture;
  // The pixel data are 12 bytes whatever the header claims. With 32 bits the header says
  // BITFIELDS, which needs the red, green and blue masks; other depths use plain RGB without
  // masks.
  return Assemble(
      {.header = InfoHeader({.width = width,
                             .height = height,
                             .bitCount = bitCount,
                             .compression = bitCount == 32 ? highlights::BI_BITFIELDS : highlights::BI_RGB}),
       .masks = bitCount == 32 ? Masks(0xFF0000, 0xFF00, 0xFF) : Bytes{},
       .pixels = Bytes(12, 0)});
}

Bytes PngWithWrongLastChecksum() {
  Bytes png = Picture64x48();
  // The byte just before IEND's length field is the last checksum byte of the preceding chunk.
  // Flipping one bit guarantees a mismatch while the chunk's data stay intact.
  png[FindPngChunk(png, "IEND") - 1] ^= 0x01;
  return png;
}

Bytes PngWithoutEndChunk() {
  const Bytes png = Picture64x48();
  // Cuts exactly between two chunks, so what remains is whole and its checksums match.
  return Bytes(png.begin(), png.begin() + static_cast<long>(FindPngChunk(png, "IEND")));
}

Bytes PngCutInLastChecksum() {
  const Bytes png = Picture64x48();
  // Drops IEND and two of the four checksum bytes before it; the data of that last chunk are
  // complete.
  return Bytes(png.begin(), png.begin() + static_cast<long>(FindPngChunk(png, "IEND")) - 2);
}

Bytes PngWithUnknownCriticalChunk() {
  const Bytes png = Picture64x48();
  // A capital first letter marks a PNG chunk as critical, meaning a decoder that does not know it
  // may not simply skip it. Its checksum is right, so the type is the only irregularity.
  return Inserted(png, FindPngChunk(png, "IEND"), PngChunk("ZZZZ", {1, 2, 3, 4}));
}

Bytes PngWithDamagedChunkBeforeData() {
  const Bytes png = Picture64x48();
  Bytes palette = PngChunk("PLTE", {10, 20, 30, 40, 50, 60});
  // The last byte belongs to the checksum, so the two palette colours themselves are undamaged.
  // The chunk goes in front of IDAT, where PNG wants a palette.
  palette.back() ^= 0x01;
  return Inserted(png, FindPngChunk(png, "IDAT"), palette);
}

namespace {

// A one-strip 64x64 TIFF of `samples` samples of `bits` bits, compressed
// by libtiff's `compression`.
Bytes OneStripTiff(uint16_t compression, uint16_t bits, uint16_t samples, uint16_t photometric) {
  const std::string path = TemporaryPath();
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  Require(tiff != nullptr, "TIFF open");
  constexpr uint32_t kSide = 64;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kSide);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kSide);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  // As many rows per strip as the picture has makes a single strip, which the functions that patch
  // offsets and byte counts rely on.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kSide);
  const Picture picture = Noise(kSide, kSide, samples, 8);
  // One-bit grey needs 8 bytes a row, 8-bit RGB 192.
  Bytes row((kSide * samples * bits + 7) / 8);
  for (uint32_t y = 0; y < kSide; ++y) {
    // With 8 bits a byte is a sample, so byte 7 of an RGB row is pixel 2, channel 1. With 1 bit
    // the noise is unused, and rows 0 to 3 repeat 0xF0, 0x07, 0x03 and 0x0F.
    for (uint32_t i = 0; i < row.size(); ++i) {
      // Fax pages: runs of black and white that change from row to row.
      row[i] = bits == 1 ? static_cast<uint8_t>(y % 5 == 0 ? 0xF0 : 0x0F >> (y % 3))
                         : static_cast<uint8_t>(picture.At(i / samples, y, i % samples));
    }
    Require(TIFFWriteScanline(tiff, row.data(), y, 0) == 1, "TIFF row");
  }
  TIFFClose(tiff);
  return ReadAndRemove(path);
}

// The same with its strip's byte count halved.
Bytes OneStripTiffCutShort(uint16_t compression, uint16_t bits, uint16_t samples,
                           uint16_t photometric) {
  Bytes bytes = OneStripTiff(compression, bits, samples, photometric);
  const size_t counts = TiffEntry(bytes, TIFFTAG_STRIPBYTECOUNTS);
  // A single count is stored in the entry itself; with several, the field would hold an offset to
  // them and halving it would mean something else.
  Require(LoadLE(bytes, counts + 4, 4) == 1, "one strip");
  // Type 3 is SHORT, whose value fills just the first two bytes of the field. The strip's data
  // stay in the file; only the count shrinks, 1001 becoming 500.
  const int size = LoadLE(bytes, counts + 2, 2) == 3 ? 2 : 4;
  StoreLE(bytes, counts + 8, LoadLE(bytes, counts + 8, size) / 2, size);
  return bytes;
}

}  // namespace

Bytes TiffWithJpegCutShort() {
  return OneStripTiffCutShort(COMPRESSION_JPEG, 8, 3, PHOTOMETRIC_RGB);
}

StrayBytes JpegTiffWithStrayBytes() {
  StrayBytes files;
  files.plain = OneStripTiff(COMPRESSION_JPEG, 8, 3, PHOTOMETRIC_RGB);
  Bytes& stray = files.stray;
  stray = files.plain;
  const size_t offset = LoadLE(stray, TiffEntry(stray, TIFFTAG_STRIPOFFSETS) + 8, 4);
  const size_t count = LoadLE(stray, TiffEntry(stray, TIFFTAG_STRIPBYTECOUNTS) + 8,
                              LoadLE(stray, TiffEntry(stray, TIFFTAG_STRIPBYTECOUNTS) + 2, 2) == 3
                                  ? 2
                                  : 4);
  Bytes strip(stray.begin() + static_cast<long>(offset),
              stray.begin() + static_cast<long>(offset + count));
  // Makes sure the offset and count really lead to a JPEG stream before bytes are put behind its
  // start-of-image marker, where a decoder expects the next marker.
  Require(strip.size() >= 4 && strip[0] == 0xFF && strip[1] == 0xD8, "JPEG start");
  strip.insert(strip.begin() + 2, {0x12, 0x34});
  // The strip moved to the end of the file, its directory entries pointing there.
  SetTiffLong(stray, TIFFTAG_STRIPOFFSETS, static_cast<uint32_t>(stray.size()));
  SetTiffLong(stray, TIFFTAG_STRIPBYTECOUNTS, static_cast<uint32_t>(strip.size()));
  stray.insert(stray.end(), strip.begin(), strip.end());
  return files;
}

Bytes FaxTiffCutShort() {
  return OneStripTiffCutShort(COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE);
}

Bytes FaxTiffWithoutByteCounts() {
  Bytes bytes = OneStripTiff(COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE);
  // The entry kept under a private tag's number, unknown to libtiff.
  StoreLE(bytes, TiffEntry(bytes, TIFFTAG_STRIPBYTECOUNTS), 65000, 2);
  return bytes;
}

Bytes FaxTiffOfThreeSamples() {
  Bytes bytes = OneStripTiff(COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE);
  // Only the sample count changes: the strip still holds one bit per pixel, a third of what the
  // directory now implies.
  StoreLE(bytes, TiffEntry(bytes, TIFFTAG_SAMPLESPERPIXEL) + 8, 3, 2);
  return bytes;
}

Bytes TiffWithStripPastTheEnd() {
  Bytes tiff = formats_fixture::TiffBytes(Noise(4, 4, 3, 8));
  // About 2 GiB, far beyond this tiny file, yet still positive as a signed 32-bit number.
  SetTiffLong(tiff, TIFFTAG_STRIPOFFSETS, 0x7FFFFF00u);
  return tiff;
}

Bytes PaletteTiffCutInItsColourMap() {
  std::vector<uint8_t> indices;
  // Cycles through 0 to 3, matching the four colours of the palette.
  for (int i = 0; i < 16 * 12; ++i) indices.push_back(static_cast<uint8_t>(i % 4));
  Bytes tiff = formats_fixture::PaletteTiff(16, 12, indices, {10, 20, 30, 200, 100, 50, 0, 255,
                                                               128, 9, 9, 9});
  // libtiff writes the colour map's values after the directory, last.
  const size_t colourMap = TiffEntry(tiff, TIFFTAG_COLORMAP);
  // The map has 256 two-byte values for each of red, green and blue, 1536 bytes. Only if it ends
  // the file does removing the last byte cut the map, by half of its final value.
  Require(LoadLE(tiff, colourMap + 8, 4) + 3 * 256 * 2 == tiff.size(), "colour map last");
  tiff.pop_back();
  return tiff;
}

Animation AnimatedPng() {
  const Bytes still = formats_fixture::PngBytes(Noise(24, 16, 3, 8));
  Bytes control(8, 0);
  StoreBE32(control, 0, 2);  // two frames, played forever
  // Frame controls: sequence number, size, offset, delay, disposal, blending.
  auto frame = [](uint32_t sequence) {
    // Bytes 20 and 21 are the delay's numerator, 22 and 23 its denominator. APNG reads a zero
    // denominator as 100, so the 10 gives a tenth of a second.
    Bytes fields(26, 0);
    StoreBE32(fields, 0, sequence);
    StoreBE32(fields, 4, 24);
    StoreBE32(fields, 8, 16);
    fields[21] = 10;  // a delay of 0/10 s
    return PngChunk("fcTL", fields);
  };
  const size_t data = FindPngChunk(still, "IDAT");
  const size_t end = FindPngChunk(still, "IEND");
  // The second frame's data: the still's own, behind its sequence number.
  Bytes frameData(4, 0);
  // Frame controls and fdAT chunks share one sequence: the controls take 0 and 1, so this chunk is
  // 2. The first frame's IDAT has no number.
  StoreBE32(frameData, 0, 2);
  const uint32_t dataLength = LoadBE32(still, data);
  // Skips the chunk's length and type and leaves out its checksum, as PngChunk makes a new one.
  // One IDAT is copied, so the still's compressed data must fit in a single chunk.
  frameData.insert(frameData.end(), still.begin() + static_cast<long>(data) + 8,
                   still.begin() + static_cast<long>(data) + 8 + dataLength);
  // The first frame control stands before IDAT, which makes the still picture the first frame too.
  // A reader that ignores the animation chunks sees the still.
  const Bytes animated = Joined({Bytes(still.begin(), still.begin() + static_cast<long>(data)),
                                 PngChunk("acTL", control), frame(0),
                                 Bytes(still.begin() + static_cast<long>(data),
                                       still.begin() + static_cast<long>(end)),
                                 frame(1), PngChunk("fdAT", frameData),
                                 Bytes(still.begin() + static_cast<long>(end), still.end())});
  return {still, animated};
}

Animation AnimatedWebp() {
  const Picture first = Noise(24, 16, 3, 8, 1);
  // Another seed gives another picture, so the two frames really differ.
  const Picture second = Noise(24, 16, 3, 8, 2);
  WebPAnimEncoderOptions options;
  Require(WebPAnimEncoderOptionsInit(&options) != 0, "WebP animation options");
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(24, 16, &options);
  Require(encoder != nullptr, "WebP animation encoder");
  WebPConfig config;
  Require(WebPConfigInit(&config) != 0, "WebP config");
  config.lossless = 1;
  int timestamp = 0;
  for (const Picture* picture : {&first, &second}) {
    Bytes rgb;
    for (uint16_t sample : picture->samples) rgb.push_back(static_cast<uint8_t>(sample));
    WebPPicture frame;
    WebPPictureInit(&frame);
    frame.width = 24;
    frame.height = 16;
    frame.use_argb = 1;
    Require(WebPPictureImportRGB(&frame, rgb.data(), 24 * 3) != 0, "WebP frame");
    Require(WebPAnimEncoderAdd(encoder, &frame, timestamp, &config) != 0, "WebP frame added");
    WebPPictureFree(&frame);
    timestamp += 100;
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  // A null frame ends the sequence, and its timestamp sets how long the last frame lasts: frames
  // start at 0 and 100 ms, the end is at 200.
  Require(WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) != 0 &&
              WebPAnimEncoderAssemble(encoder, &assembled) != 0,
          "WebP animation");
  // Copied before WebPDataClear frees the library's buffer.
  Bytes animated(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPAnimEncoderDelete(encoder);
  return {formats_fixture::WebpBytes(first), animated};
}

// Rewriting allows values the fixture's option cannot express, such as an explicit 0, which there
// means no EXIF block. The low 16 bits are stored, so -1 becomes 0xFFFF.
Bytes JpegWithExifOrientation(int orientation) {
  // A fixture with orientation 1, whose EXIF value is then rewritten.
  Bytes jpeg = formats_fixture::JpegBytes(Noise(16, 16, 3, 8), {.exifOrientation = 1});
  // In the little-endian EXIF block: the orientation entry (tag 0x0112,
  // type SHORT, count 1) and its value.
  const uint8_t entry[] = {0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00};
  // The bound leaves room for the two value bytes behind the eight matched ones; the first match
  // is changed and the file's length stays the same.
  for (size_t at = 0; at + sizeof entry + 2 <= jpeg.size(); ++at) {
    if (std::memcmp(&jpeg[at], entry, sizeof entry) == 0) {
      StoreLE(jpeg, at + sizeof entry, static_cast<uint32_t>(orientation), 2);
      return jpeg;
    }
  }
  Require(false, "EXIF orientation missing");
  return jpeg;
}

}  // namespace hostile_files
