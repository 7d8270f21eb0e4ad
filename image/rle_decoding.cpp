// RLE8 and RLE4 decoding into an image's pixel block.
#include "image/rle_decoding.h"

#include "image/bmp_stream.h"
#include "image/dib_image_bmp.h"

namespace highlights {

RowCursor::RowCursor(DibImage& image)
    : image(&image),
      rowAddress(image.pixels),
      roomFromRow_(image.pixels ? image.header.biSizeImage : 0) {}

uint8_t* RowCursor::SelectRow(int64_t r) {
  if (r >= 0 && r < image->header.biHeight) {
    const uint64_t rowOffset = static_cast<uint64_t>(r) * image->rowStride;
    row = static_cast<int32_t>(r);
    rowAddress = image->pixels + rowOffset;
    roomFromRow_ = image->header.biSizeImage - rowOffset;
  }
  return rowAddress;
}

void RowCursor::PutByte(uint64_t offset, uint8_t value) {
  if (offset < roomFromRow_) rowAddress[offset] = value;
}

void RowCursor::PutNibble(uint64_t pixel, uint8_t nibble) {
  const uint64_t offset = pixel / 2;
  if (offset >= roomFromRow_) return;
  uint8_t& byte = rowAddress[offset];
  if (pixel % 2 == 0) {
    byte = static_cast<uint8_t>((byte & 0x0F) | (nibble << 4));
  } else {
    byte = static_cast<uint8_t>((byte & 0xF0) | (nibble & 0x0F));
  }
}

namespace {

constexpr uint8_t kEndOfLine = 0;
constexpr uint8_t kEndOfBitmap = 1;
constexpr uint8_t kDelta = 2;

// RLE8: one byte per pixel; a run repeats its byte, a literal run stores one
// byte per pixel.
struct Rle8Pixels {
  static uint32_t LiteralBytes(uint32_t pixelCount) { return pixelCount; }
  static void PutRun(RowCursor& cursor, uint64_t x, uint32_t count, uint8_t value) {
    for (uint32_t k = 0; k < count; ++k) cursor.PutByte(x + k, value);
  }
  static void PutLiteral(RowCursor& cursor, uint64_t x, uint32_t count, const uint8_t* data) {
    for (uint32_t k = 0; k < count; ++k) cursor.PutByte(x + k, data[k]);
  }
};

// RLE4: x counts 4-bit pixels. A run alternates the high and the low half of
// its byte, starting with the high half; a literal run stores two pixels per
// byte, the left one in the high half. Every run starts at the current pixel,
// even when that is the low half of a byte (after a run of odd length or an
// odd delta), which is how the format places pixels.
struct Rle4Pixels {
  static uint32_t LiteralBytes(uint32_t pixelCount) { return (pixelCount + 1) / 2; }
  static uint8_t Half(uint8_t byte, uint32_t k) {
    return static_cast<uint8_t>(k % 2 == 0 ? byte >> 4 : byte & 0x0F);
  }
  static void PutRun(RowCursor& cursor, uint64_t x, uint32_t count, uint8_t value) {
    for (uint32_t k = 0; k < count; ++k) cursor.PutNibble(x + k, Half(value, k));
  }
  static void PutLiteral(RowCursor& cursor, uint64_t x, uint32_t count, const uint8_t* data) {
    for (uint32_t k = 0; k < count; ++k) cursor.PutNibble(x + k, Half(data[k / 2], k));
  }
};

bool NextByte(std::FILE* file, uint8_t* value) {
  const int c = std::getc(file);
  if (c == EOF) return false;
  *value = static_cast<uint8_t>(c);
  return true;
}

// Runs the codes of one stream until its end-of-bitmap code. False when the
// stream ends first. x (pixels from the row's start) and y (rows from the
// bottom) only grow; where they point outside the image the cursor drops or
// redirects the writes, so the stream itself is never refused for them.
template <class Pixels>
bool DecodeRleStream(std::FILE* file, DibImage& image) {
  RowCursor cursor(image);
  uint64_t x = 0;
  int64_t y = 0;
  for (;;) {
    uint8_t first = 0;
    uint8_t second = 0;
    if (!NextByte(file, &first) || !NextByte(file, &second)) return false;
    if (first != 0) {
      cursor.SelectRow(y);
      Pixels::PutRun(cursor, x, first, second);
      x += first;
    } else if (second == kEndOfLine) {
      x = 0;
      ++y;
    } else if (second == kEndOfBitmap) {
      return true;
    } else if (second == kDelta) {
      uint8_t dx = 0;
      uint8_t dy = 0;
      if (!NextByte(file, &dx) || !NextByte(file, &dy)) return false;
      x += dx;
      y += dy;
    } else {
      // A literal run: its data is padded to an even number of bytes so
      // that every code starts on a 16-bit boundary.
      const uint32_t dataBytes = Pixels::LiteralBytes(second);
      uint8_t data[256];
      if (!ReadExactly(file, data, dataBytes + dataBytes % 2)) return false;
      cursor.SelectRow(y);
      Pixels::PutLiteral(cursor, x, second, data);
      x += second;
    }
  }
}

}  // namespace

bool DibImageBMP::DecodeRle8(std::FILE* file) { return DecodeRleStream<Rle8Pixels>(file, *this); }

bool DibImageBMP::DecodeRle4(std::FILE* file) { return DecodeRleStream<Rle4Pixels>(file, *this); }

}  // namespace highlights
