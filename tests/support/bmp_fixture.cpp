/*
 * Builds BMP data piece by piece and carries it into and out of DibImage through stdio streams.
 * The header, palette, mask, row and run-length helpers each yield bytes, which Assemble joins
 * into one file image. DecodeBytes opens such bytes with OpenStream and decodes them;
 * EncodeToBytes goes the other way. The builders don't check that the pieces agree with each
 * other, so a test can also make malformed files.
 */
#include "tests/support/bmp_fixture.h"

#include <algorithm>
#include <cstring>

#include "image/dib_image.h"

using namespace highlights;

namespace bmp_fixture {

// The low byte goes first whatever the host's byte order: 0x1234 is stored as 0x34, 0x12.
void AppendU16(Bytes& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void AppendU32(Bytes& bytes, uint32_t value) {
  AppendU16(bytes, static_cast<uint16_t>(value));
  AppendU16(bytes, static_cast<uint16_t>(value >> 16));
}

void Append(Bytes& bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
}

// A count beyond the end gives all the bytes.
Bytes Prefix(const Bytes& bytes, size_t count) {
  return Bytes(bytes.begin(),
               bytes.begin() + static_cast<ptrdiff_t>(std::min(count, bytes.size())));
}

// fields.size is both written and used to shape the header. The fields come to 40 bytes: a size of
// 16 keeps those up to bitCount, and a size of 108 without extra bytes is filled up with 68 zeros.
Bytes InfoHeader(const InfoFields& fields, const Bytes& extra) {
  Bytes all;
  AppendU32(all, fields.size);
  AppendU32(all, static_cast<uint32_t>(fields.width));
  AppendU32(all, static_cast<uint32_t>(fields.height));
  AppendU16(all, fields.planes);
  AppendU16(all, fields.bitCount);
  AppendU32(all, fields.compression);
  AppendU32(all, fields.sizeImage);
  AppendU32(all, static_cast<uint32_t>(fields.xPelsPerMeter));
  AppendU32(all, static_cast<uint32_t>(fields.yPelsPerMeter));
  AppendU32(all, fields.clrUsed);
  AppendU32(all, fields.clrImportant);
  // The cut comes before extra is added, so extra follows directly and is itself never cut: size
  // 40 with 12 extra bytes gives 52.
  all.resize(std::min<size_t>(all.size(), fields.size));
  Append(all, extra);
  if (all.size() < fields.size) all.resize(fields.size, 0);
  return all;
}

Bytes CoreHeader(uint16_t width, uint16_t height, uint16_t bitCount, uint16_t planes) {
  Bytes bytes;
  AppendU32(bytes, 12);
  AppendU16(bytes, width);
  AppendU16(bytes, height);
  AppendU16(bytes, planes);
  AppendU16(bytes, bitCount);
  return bytes;
}

Bytes FileHeader(uint32_t fileSize, uint32_t pixelOffset) {
  Bytes bytes{'B', 'M'};
  AppendU32(bytes, fileSize);
  AppendU32(bytes, 0);  // both reserved words
  AppendU32(bytes, pixelOffset);
  return bytes;
}

// Each channel depends only on the low byte of i, so the colours are distinct up to 256 and entry
// 256 repeats entry 0. Entry 40 has red 7 * 40 + 3 = 283, stored as 27.
std::vector<RGBQUAD> DistinctColours(uint32_t count) {
  std::vector<RGBQUAD> colours(count);
  for (uint32_t i = 0; i < count; ++i) {
    colours[i] = RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                         static_cast<uint8_t>(7 * i + 3), static_cast<uint8_t>(i ^ 0x5A)};
  }
  return colours;
}

Bytes QuadPalette(const std::vector<RGBQUAD>& colours) {
  Bytes bytes;
  for (const RGBQUAD& c : colours) Append(bytes, {c.rgbBlue, c.rgbGreen, c.rgbRed, c.rgbReserved});
  return bytes;
}

Bytes TriplePalette(const std::vector<RGBQUAD>& colours) {
  Bytes bytes;
  for (const RGBQUAD& c : colours) Append(bytes, {c.rgbBlue, c.rgbGreen, c.rgbRed});
  return bytes;
}

Bytes Masks(uint32_t red, uint32_t green, uint32_t blue) {
  Bytes bytes;
  AppendU32(bytes, red);
  AppendU32(bytes, green);
  AppendU32(bytes, blue);
  return bytes;
}

Bytes PaddedRows(const std::vector<Bytes>& rows) {
  Bytes bytes;
  for (const Bytes& row : rows) {
    Append(bytes, row);
    // The outer remainder keeps full rows unpadded: 5 bytes get 3 zeros, 8 bytes get none.
    bytes.resize(bytes.size() + (4 - row.size() % 4) % 4, 0);
  }
  return bytes;
}

Bytes Words16(const std::vector<uint16_t>& words) {
  Bytes bytes;
  for (uint16_t word : words) AppendU16(bytes, word);
  return bytes;
}

Bytes Words32(const std::vector<uint32_t>& words) {
  Bytes bytes;
  for (uint32_t word : words) AppendU32(bytes, word);
  return bytes;
}

RleCodes& RleCodes::Run(uint8_t count, uint8_t value) { return Raw({count, value}); }
RleCodes& RleCodes::EndOfLine() { return Raw({0, 0}); }
RleCodes& RleCodes::EndOfBitmap() { return Raw({0, 1}); }
RleCodes& RleCodes::Delta(uint8_t dx, uint8_t dy) { return Raw({0, 2, dx, dy}); }

// The length shares its byte with the codes above, where 0, 1 and 2 mean end of line, end of
// bitmap and delta, so a literal needs 3 to 255 indices. An odd number gets a zero byte to end on
// a 16-bit boundary.
RleCodes& RleCodes::Literal8(const Bytes& indices) {
  Raw({0, static_cast<uint8_t>(indices.size())});
  Raw(indices);
  if (indices.size() % 2 != 0) Raw({0});
  return *this;
}

// The count is in pixels but the padding goes by packed bytes: 5 pixels take 3 bytes and one zero.
// The two arguments are not checked against each other.
RleCodes& RleCodes::Literal4(uint8_t pixelCount, const Bytes& packed) {
  Raw({0, pixelCount});
  Raw(packed);
  if (packed.size() % 2 != 0) Raw({0});
  return *this;
}

RleCodes& RleCodes::Raw(const Bytes& bytes) {
  Append(bytes_, bytes);
  return *this;
}

Bytes Assemble(const BmpFile& file) {
  Bytes body = file.header;
  Append(body, file.masks);
  Append(body, file.palette);
  const uint32_t headerBytes = file.withFileHeader ? kFileHeaderSize : 0;
  // Measured before the pixels are appended, while body still ends where they will start: a
  // 40-byte header and 8 palette bytes give headerBytes + 48.
  const uint32_t pixelStart = headerBytes + static_cast<uint32_t>(body.size());
  Append(body, file.pixels);
  if (!file.withFileHeader) return body;
  Bytes bytes = FileHeader(file.fileSize.value_or(headerBytes + static_cast<uint32_t>(body.size())),
                           file.pixelOffset.value_or(pixelStart));
  Append(bytes, body);
  return bytes;
}

namespace {

// A read-only stream over a byte vector that refuses to tell its length:
// moves relative to the end fail, everything else works.
struct MemoryCookie {
  Bytes bytes;
  size_t position = 0;
};

ssize_t CookieRead(void* cookie, char* buffer, size_t size) {
  auto* memory = static_cast<MemoryCookie*>(cookie);
  // A seek may have left the position past the end; the min keeps this subtraction from wrapping,
  // and the read then returns 0, which is end of file.
  const size_t available = memory->bytes.size() - std::min(memory->position, memory->bytes.size());
  const size_t count = std::min(size, available);
  if (count > 0) std::memcpy(buffer, memory->bytes.data() + memory->position, count);
  memory->position += count;
  return static_cast<ssize_t>(count);
}

int CookieSeek(void* cookie, off64_t* offset, int whence) {
  auto* memory = static_cast<MemoryCookie*>(cookie);
  off64_t target = 0;
  if (whence == SEEK_SET) {
    target = *offset;
  } else if (whence == SEEK_CUR) {
    target = static_cast<off64_t>(memory->position) + *offset;
  } else {
    return -1;
  }
  // Checked before the cast to size_t, which would turn a negative target into a huge position. A
  // refused seek leaves the position as it was.
  if (target < 0) return -1;
  memory->position = static_cast<size_t>(target);
  *offset = target;
  return 0;
}

// Closing the stream frees the cookie that OpenStream allocated.
int CookieClose(void* cookie) {
  delete static_cast<MemoryCookie*>(cookie);
  return 0;
}

}  // namespace

FilePtr OpenStream(const Bytes& bytes, StreamKind kind) {
  if (kind == StreamKind::kLengthUnknown) {
    auto* cookie = new MemoryCookie{bytes, 0};
    cookie_io_functions_t functions{CookieRead, nullptr, CookieSeek, CookieClose};
    std::FILE* file = fopencookie(cookie, "rb", functions);
    // Without a stream nothing will call CookieClose, so the cookie is freed here.
    if (file == nullptr) delete cookie;
    return FilePtr(file);
  }
  FilePtr file(std::tmpfile());
  if (file == nullptr) return file;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return nullptr;
  }
  // Writing left the position at the end, and a stream must be repositioned before it turns from
  // writing to reading.
  std::rewind(file.get());
  return file;
}

bool DecodeBytes(const Bytes& bytes, DibImage& image, StreamKind kind) {
  FilePtr file = OpenStream(bytes, kind);
  if (file == nullptr) {
    // This text is not among DecodeFailureMessages, so a failed setup can't pass for a decoder's
    // refusal.
    image.SetLastError("test stream could not be opened");
    return false;
  }
  return image.Decode(file.get(), kFileTypeBmp);
}

Bytes EncodeToBytes(DibImage& image) {
  FilePtr file(std::tmpfile());
  if (file == nullptr || !image.Encode(file.get(), kFileTypeBmp)) return {};
  // The position after encoding is taken as the length, which relies on Encode finishing at the
  // end of its output. Any failure gives an empty vector.
  const long size = std::ftell(file.get());
  if (size < 0) return {};
  Bytes bytes(static_cast<size_t>(size));
  std::rewind(file.get());
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return {};
  return bytes;
}

Bytes BlockOf(const DibImage& image) {
  if (image.dib == nullptr) return {};
  return Bytes(image.dib, image.dib + image.DibSize());
}

// The length comes from biSizeImage, so that field must match the rows held in memory.
Bytes PixelRowsOf(const DibImage& image) {
  if (image.pixels == nullptr) return {};
  return Bytes(image.pixels, image.pixels + image.header.biSizeImage);
}

// Two entries differ only in the case of their first letter; an exact comparison needs both.
const std::vector<std::string>& DecodeFailureMessages() {
  static const std::vector<std::string> messages{"Not a BMP",
                                                 "Error reading BMP info",
                                                 "Can't allocate memory",
                                                 "unknown compression",
                                                 "compression type not supported",
                                                 "can't allocate memory",
                                                 "unsupported bit count",
                                                 "BMP data truncated"};
  return messages;
}

}  // namespace bmp_fixture
