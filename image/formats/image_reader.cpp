// The reader: finds the format from the first bytes and hands the file to
// its route. BMP files go through the project's codec straight from the
// stream; the other formats' libraries take the whole file from memory.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "image/bmp_format.h"
#include "image/dib_image_bmp.h"
#include "image/formats/codec_routes.h"
#include "image/formats/exif_block.h"
#include "image/formats/image_formats.h"

namespace highlights::formats {
namespace {

using detail::Failure;

// Enough for every signature, and for the first brands of a HEIF file.
constexpr size_t kSignatureBytes = 32;

// The rest of the stream from its position, or nothing when a read fails.
std::optional<std::vector<uint8_t>> ReadRest(std::FILE* file) {
  std::vector<uint8_t> bytes;
  struct stat info {};
  const long position = std::ftell(file);
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && position >= 0 &&
      info.st_size > position) {
    bytes.reserve(static_cast<size_t>(info.st_size - position));
  }
  uint8_t chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  if (std::ferror(file)) return std::nullopt;
  return bytes;
}

// A BMP header's size, read ahead of the codec so that a claim beyond the
// separation's sizes is refused before the codec allocates its bitmap, and
// so that sizes the codec refuses get their own reason (the codec says only
// that it cannot allocate them). Headers that cannot be read are left for
// the codec to report.
FormatStatus CheckBmpSize(std::FILE* file, const ReadLimits& limits) {
  uint8_t signature[2];
  const long start = std::ftell(file);
  if (std::fread(signature, 1, 2, file) != 2) return {};
  if (signature[0] != 'B' || signature[1] != 'M' || std::fseek(file, start + 14, SEEK_SET) != 0) {
    std::fseek(file, start, SEEK_SET);
  }
  BITMAPINFOHEADER header;
  const bool read = DibImageBMP::ReadInfoHeader(file, &header, nullptr);
  std::fseek(file, start, SEEK_SET);
  if (!read) return {};
  if (header.biWidth < 0) {
    return Failure(FormatError::kDamaged,
                   "the header gives a negative width, " + std::to_string(header.biWidth));
  }
  const uint64_t width = static_cast<uint64_t>(header.biWidth);
  const int64_t signedHeight = header.biHeight;
  const uint64_t height = static_cast<uint64_t>(signedHeight < 0 ? -signedHeight : signedHeight);
  FormatStatus status = detail::CheckPictureSize(width, height, limits);
  if (!status.ok()) return status;
  // 32-bit pixels are stored in rows wider than the picture's 24-bit ones.
  const uint64_t storedBytes = BmpRowBytes(width, header.biBitCount) * height;
  if (storedBytes > UINT32_MAX) {
    return Failure(FormatError::kUnsupportedImage,
                   "its " + std::to_string(header.biBitCount) + "-bit rows take " +
                       std::to_string(storedBytes) + " bytes, more than 32 bits can count");
  }
  return {};
}

void DecodeBmp(std::FILE* file, const ReadLimits& limits, DecodedImage& decoded) {
  decoded.status = CheckBmpSize(file, limits);
  if (!decoded.status.ok()) return;
  auto image = std::make_unique<DibImage>(kFileTypeBmp);
  if (!image->Decode(file, kFileTypeBmp)) {
    decoded.status = Failure(FormatError::kDamaged, image->lastError);
    return;
  }
  if (image->header.biBitCount <= 8) detail::AddNote(decoded, Note::kPaletteToRgb);
  decoded.image = std::move(image);
}

void DecodeFromMemory(Format format, std::span<const uint8_t> bytes, const ReadLimits& limits,
                      DecodedImage& decoded) {
  switch (format) {
    case Format::kPng:
      return detail::DecodePng(bytes, limits, decoded);
    case Format::kJpeg:
      return detail::DecodeJpeg(bytes, limits, decoded);
    case Format::kTiff:
      return detail::DecodeTiff(bytes, limits, decoded);
    case Format::kWebp:
      return detail::DecodeWebp(bytes, limits, decoded);
    case Format::kHeic:
    case Format::kAvif:
      return detail::DecodeHeif(bytes, limits, decoded);
    case Format::kJxl:
      return detail::DecodeJxl(bytes, limits, decoded);
    case Format::kBmp:
      break;  // read from a stream, never from here
  }
}

// A failed read leaves no picture behind, only its status. A whole one's
// EXIF block is made to say what the picture now is: upright, of its size.
DecodedImage Finish(DecodedImage decoded) {
  if (!decoded.status.ok()) {
    decoded.image.reset();
    decoded.alpha.clear();
    decoded.deep.clear();
    decoded.iccProfile.clear();
    decoded.exif.clear();
    decoded.xmp.clear();
    decoded.notes.clear();
  } else if (decoded.image == nullptr) {
    decoded.status = Failure(FormatError::kNoMemory);
  } else if (!decoded.exif.empty()) {
    decoded.exif =
        detail::UprightExif(decoded.exif, static_cast<uint32_t>(decoded.image->header.biWidth),
                            static_cast<uint32_t>(decoded.image->header.biHeight));
  }
  return decoded;
}

// A lent bitmap goes into decoded.image for the JPEG decoder, which fills
// it (through NewPicture) instead of a new one; a failed read releases it
// (Finish).
DecodedImage ReadStream(std::FILE* file, const ReadLimits& limits,
                        std::unique_ptr<DibImage> reusable) {
  DecodedImage decoded;
  uint8_t signature[kSignatureBytes] = {};
  const long start = std::ftell(file);
  const size_t got = std::fread(signature, 1, sizeof signature, file);
  if (std::ferror(file)) {
    decoded.status = detail::SystemFailure(errno);
    return decoded;
  }
  const std::optional<Format> format = DetectFormat({signature, got});
  if (!format) {
    decoded.status = Failure(FormatError::kNotAnImage);
    return decoded;
  }
  decoded.format = *format;
  // Only the JPEG decoder fills a lent bitmap; for the others it goes now,
  // before they allocate their own.
  if (*format == Format::kJpeg) {
    decoded.image = std::move(reusable);
  } else {
    reusable.reset();
  }
  if (start < 0 || std::fseek(file, start, SEEK_SET) != 0) {
    // A pipe: what was read cannot be read again, so take all of it into memory.
    std::optional<std::vector<uint8_t>> rest = ReadRest(file);
    if (!rest) {
      decoded.status = detail::SystemFailure(errno);
      return decoded;
    }
    rest->insert(rest->begin(), signature, signature + got);
    return ReadImageBytes(*rest, limits);
  }
  if (*format == Format::kBmp) {
    DecodeBmp(file, limits, decoded);
    return decoded;
  }
  std::optional<std::vector<uint8_t>> bytes = ReadRest(file);
  if (!bytes) {
    decoded.status = detail::SystemFailure(errno);
    return decoded;
  }
  DecodeFromMemory(*format, *bytes, limits, decoded);
  return decoded;
}

}  // namespace

DecodedImage ReadImage(std::FILE* file, const ReadLimits& limits,
                       std::unique_ptr<DibImage> reusable) {
  if (file == nullptr) {
    DecodedImage decoded;
    decoded.status = Failure(FormatError::kCannotOpen);
    return decoded;
  }
  try {
    return Finish(ReadStream(file, limits, std::move(reusable)));
  } catch (const std::bad_alloc&) {
    DecodedImage decoded;
    decoded.status = Failure(FormatError::kNoMemory);
    return decoded;
  }
}

DecodedImage ReadImageFile(const char* path, const ReadLimits& limits,
                           std::unique_ptr<DibImage> reusable) {
  std::FILE* file = path == nullptr ? nullptr : std::fopen(path, "rb");
  if (file == nullptr) {
    DecodedImage decoded;
    decoded.status = detail::SystemFailure(errno);
    return decoded;
  }
  DecodedImage decoded = ReadImage(file, limits, std::move(reusable));
  std::fclose(file);
  return decoded;
}

DecodedImage ReadImageBytes(std::span<const uint8_t> bytes, const ReadLimits& limits) {
  DecodedImage decoded;
  const std::optional<Format> format =
      DetectFormat(bytes.first(std::min(bytes.size(), kSignatureBytes)));
  if (!format) {
    decoded.status = Failure(FormatError::kNotAnImage);
    return decoded;
  }
  decoded.format = *format;
  try {
    if (*format == Format::kBmp) {
      // The codec reads streams; a memory stream over the bytes is one.
      std::FILE* stream = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
      if (stream == nullptr) {
        decoded.status = Failure(FormatError::kNoMemory);
        return decoded;
      }
      DecodeBmp(stream, limits, decoded);
      std::fclose(stream);
    } else {
      DecodeFromMemory(*format, bytes, limits, decoded);
    }
    return Finish(std::move(decoded));
  } catch (const std::bad_alloc&) {
    decoded = DecodedImage{};
    decoded.status = Failure(FormatError::kNoMemory);
    return decoded;
  }
}

}  // namespace highlights::formats
