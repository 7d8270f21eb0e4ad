// The size probe: a picture's width and height from its headers, for
// planning work before a file is read. Each format's route reads its own
// headers; BMP's are read here, as the BMP codec reads from a stream and
// would take the whole file.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "image/bmp_format.h"
#include "image/formats/codec_routes.h"
#include "image/formats/image_formats.h"
#include "image/little_endian.h"

namespace highlights::formats {
namespace {

// The first bytes read from a file: the signature, and the whole header
// where the size lies at a fixed place (at most 30 bytes in, in a WebP
// file). A JPEG's markers (EXIF with its thumbnail, colour profile pieces)
// may come before its frame header, and so may a HEIF file's boxes or a
// JPEG XL container's before its picture's size: from kFirstJpegBytes on,
// up to kJpegMarkerLimit bytes are read, four times more each try. A TIFF's
// directory is read through the library, wherever it lies.
constexpr size_t kFirstBytes = 64;
constexpr size_t kFirstJpegBytes = size_t{64} << 10;
constexpr size_t kJpegMarkerLimit = size_t{1} << 20;

// BMP files have a 14-byte file header, which some writers leave out; the
// info header that follows starts with its own size. A core header holds
// 16-bit sizes; the later ones hold 32-bit signed ones, a negative height
// meaning rows stored top row first.
std::optional<PictureSize> BmpSize(std::span<const uint8_t> bytes) {
  const size_t infoStart =
      bytes.size() >= 2 && LoadLE16(bytes.data()) == kBmpSignature ? kFileHeaderSize : 0;
  if (bytes.size() < infoStart || bytes.size() - infoStart < kCoreHeaderSize) return std::nullopt;
  const uint8_t* info = bytes.data() + infoStart;
  const uint32_t infoSize = LoadLE32(info);
  if (infoSize == kCoreHeaderSize) return PictureSize{LoadLE16(info + 4), LoadLE16(info + 6)};
  if (infoSize < kCoreHeaderSize) return std::nullopt;
  const int64_t width = static_cast<int32_t>(LoadLE32(info + 4));
  const int64_t height = static_cast<int32_t>(LoadLE32(info + 8));
  if (width < 0) return std::nullopt;
  return PictureSize{static_cast<uint32_t>(width),
                     static_cast<uint32_t>(height < 0 ? -height : height)};
}

std::optional<PictureSize> SizeFromBytes(std::span<const uint8_t> bytes) {
  const std::optional<Format> format = DetectFormat(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case Format::kBmp:
      return BmpSize(bytes);
    case Format::kPng:
      return detail::ProbePngSize(bytes);
    case Format::kJpeg:
      return detail::ProbeJpegSize(bytes).size;
    case Format::kTiff:
      return detail::ProbeTiffSize(bytes);
    case Format::kWebp:
      return detail::ProbeWebpSize(bytes);
    case Format::kHeic:
    case Format::kAvif:
      return detail::ProbeHeifSize(bytes).size;
    case Format::kJxl:
      return detail::ProbeJxlSize(bytes).size;
  }
  return std::nullopt;
}

// Appends up to `wanted` bytes of the stream's next ones; false when a read
// fails.
bool ReadMore(std::FILE* file, size_t wanted, std::vector<uint8_t>& bytes) {
  const size_t start = bytes.size();
  bytes.resize(start + wanted);
  const size_t got = std::fread(bytes.data() + start, 1, wanted, file);
  bytes.resize(start + got);
  return !std::ferror(file);
}

// A JPEG's markers, a HEIF file's boxes or a JPEG XL file's headers from
// its first bytes, with more of them read while they run past what was read
// and the limit allows.
std::optional<PictureSize> PrefixSize(std::FILE* file, std::vector<uint8_t>& bytes,
                                      detail::PrefixSizeProbe (*probe)(std::span<const uint8_t>)) {
  size_t wanted = kFirstJpegBytes;
  for (;;) {
    if (!ReadMore(file, wanted - bytes.size(), bytes)) return std::nullopt;
    const detail::PrefixSizeProbe found = probe(bytes);
    if (found.size || !found.cutShort || std::feof(file) || wanted >= kJpegMarkerLimit) {
      return found.size;
    }
    wanted = std::min(wanted * 4, kJpegMarkerLimit);
  }
}

std::optional<PictureSize> SizeFromFile(std::FILE* file) {
  std::vector<uint8_t> bytes;
  if (!ReadMore(file, kFirstBytes, bytes)) return std::nullopt;
  const std::optional<Format> format = DetectFormat(bytes);
  if (format == Format::kTiff) return detail::ProbeTiffFileSize(file);
  if (format == Format::kJpeg) return PrefixSize(file, bytes, detail::ProbeJpegSize);
  if (format == Format::kHeic || format == Format::kAvif) {
    return PrefixSize(file, bytes, detail::ProbeHeifSize);
  }
  if (format == Format::kJxl) return PrefixSize(file, bytes, detail::ProbeJxlSize);
  return SizeFromBytes(bytes);
}

// A picture without a row or a column is a damaged header, whichever
// format's library let it through.
std::optional<PictureSize> WithPixels(std::optional<PictureSize> size) {
  if (size && (size->width == 0 || size->height == 0)) return std::nullopt;
  return size;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::optional<PictureSize> ReadPictureSize(const char* path) {
  if (path == nullptr) return std::nullopt;
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (file == nullptr) return std::nullopt;
  try {
    return WithPixels(SizeFromFile(file.get()));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<PictureSize> ReadPictureSize(std::span<const uint8_t> bytes) {
  try {
    return WithPixels(SizeFromBytes(bytes));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace highlights::formats
