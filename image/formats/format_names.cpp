// Names, extensions, signatures and messages of the formats.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "common/limits.h"
#include "image/formats/codec_routes.h"
#include "image/formats/image_formats.h"

namespace highlights::formats {
namespace {

// Matches file extensions and leading file bytes to a format, gives formats, errors and notes
// their text, and decides whether a claimed picture size may be read. Two constant tables serve
// the lookups: one gives a format's name and usual extension, the other turns a typed or path
// extension into a format. Content detection uses neither table and compares signatures in the
// bytes alone, so a file's name has no say in it. The size checks build on one another: the
// supported range first, then the padded bitmap's byte count, then the caller's pixel limit.
struct FormatEntry {
  Format format;
  const char* name;
  const char* extension;
};

constexpr FormatEntry kFormats[] = {
    {Format::kBmp, "BMP", ".bmp"},    {Format::kPng, "PNG", ".png"},
    {Format::kJpeg, "JPEG", ".jpg"},  {Format::kTiff, "TIFF", ".tif"},
    {Format::kWebp, "WebP", ".webp"}, {Format::kHeic, "HEIC", ".heic"},
    {Format::kAvif, "AVIF", ".avif"}, {Format::kJxl, "JPEG XL", ".jxl"},
};

struct ExtensionEntry {
  const char* extension;
  Format format;
};

// Keys are lower case and have no dot, since both lookups compare them with lowered text whose dot
// is gone. HEIC, AVIF and JPEG XL have no entry, so a path such as "a.heic" yields no format here,
// although DetectFormat knows such a file by its bytes.
constexpr ExtensionEntry kExtensions[] = {
    {"bmp", Format::kBmp},   {"png", Format::kPng},  {"tif", Format::kTiff},
    {"tiff", Format::kTiff}, {"jpg", Format::kJpeg}, {"jpeg", Format::kJpeg},
    {"webp", Format::kWebp},
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The length is passed in, not measured, because several signatures contain zero bytes at which
// strlen would stop. Too few bytes count as no match, so callers may probe short input without
// checking first.
bool StartsWith(std::span<const uint8_t> bytes, size_t offset, const char* signature,
                size_t length) {
  return bytes.size() >= offset + length &&
         std::memcmp(bytes.data() + offset, signature, length) == 0;
}

// Bitmap data without the 14-byte file header starts with its info header,
// whose first field is its own length: the core header (12), the short OS/2
// headers (16 to 64) and the Windows ones (40, 52, 56, 108, 124). The other
// formats' signatures never start with such a number.
bool StartsWithInfoHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  // The field is little-endian: 28 00 00 00 in hex gives 40. The upper two bytes are widened to
  // uint32_t before the shift, as a byte of 128 or more shifted by 24 would not fit an int.
  const uint32_t size =
      bytes[0] | bytes[1] << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  return size == 12 || (size >= 16 && size <= 64) || size == 108 || size == 124;
}

// The brands of an ISO media file (a box "ftyp" first): its major brand and
// the compatible ones that follow within the bytes given.
bool HasBrand(std::span<const uint8_t> bytes, const char* brand) {
  if (StartsWith(bytes, 8, brand, 4)) return true;
  // Box lengths are big-endian, unlike the BMP field above.
  const size_t boxSize = bytes.size() >= 4 ? (size_t{bytes[0]} << 24 | size_t{bytes[1]} << 16 |
                                              size_t{bytes[2]} << 8 | bytes[3])
                                           : 0;
  // Compatible brands start at 16, after the length, "ftyp", the major brand and a 4-byte minor
  // version that must not be taken for a brand. A box of 24 bytes has two, at 16 and 20. Stopping
  // at the smaller of box and buffer keeps the scan out of the next box and within the data; a
  // length below 20 leaves only the major brand.
  for (size_t at = 16; at + 4 <= std::min(boxSize, bytes.size()); at += 4) {
    if (StartsWith(bytes, at, brand, 4)) return true;
  }
  return false;
}

// HEIF files (HEIC, AVIF) by their brands: AVIF's, the HEVC ones, or the
// generic still-picture brands with AVIF's among the compatible ones or not.
std::optional<Format> HeifFormat(std::span<const uint8_t> bytes) {
  if (!StartsWith(bytes, 4, "ftyp", 4) || bytes.size() < 12) return std::nullopt;
  if (StartsWith(bytes, 8, "avif", 4) || StartsWith(bytes, 8, "avis", 4)) return Format::kAvif;
  for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx"}) {
    if (StartsWith(bytes, 8, brand, 4)) return Format::kHeic;
  }
  // These major brands name no codec, so the compatible list decides; without "avif" in it the
  // file is taken as HEIC.
  if (StartsWith(bytes, 8, "mif1", 4) || StartsWith(bytes, 8, "msf1", 4)) {
    return HasBrand(bytes, "avif") ? Format::kAvif : Format::kHeic;
  }
  return std::nullopt;
}

}  // namespace

const char* FormatName(Format format) {
  for (const FormatEntry& entry : kFormats)
    if (entry.format == format) return entry.name;
  return "?";
}

const char* FormatExtension(Format format) {
  for (const FormatEntry& entry : kFormats)
    if (entry.format == format) return entry.extension;
  return "";
}

std::optional<Format> FormatForPath(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  // Only the last path component is searched, so the dot in "v1.2/photo" is not taken for an
  // extension. A name whose only dot comes first, such as ".png", has none either.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string extension = Lower(name.substr(dot + 1));
  for (const ExtensionEntry& entry : kExtensions)
    if (extension == entry.extension) return entry.format;
  return std::nullopt;
}

std::optional<Format> FormatForName(std::string_view name) {
  // Takes "JPG" and ".jpg" alike, but not "photo.jpg": the whole text after one leading dot must
  // be an extension.
  const std::string lower = Lower(name.starts_with('.') ? name.substr(1) : name);
  for (const ExtensionEntry& entry : kExtensions)
    if (lower == entry.extension) return entry.format;
  return std::nullopt;
}

// WebP and JPEG XL can also store pixels exactly, but count as lossy here.
bool IsLosslessFormat(Format format) {
  return format == Format::kBmp || format == Format::kPng || format == Format::kTiff;
}

std::optional<Format> DetectFormat(std::span<const uint8_t> bytes) {
  if (StartsWith(bytes, 0, "\x89PNG\r\n\x1a\n", 8)) return Format::kPng;
  if (StartsWith(bytes, 0, "\xff\xd8\xff", 3)) return Format::kJpeg;
  // The number 42 in either byte order; BigTIFF, which has 43 there, is not matched.
  if (StartsWith(bytes, 0, "II*\0", 4) || StartsWith(bytes, 0, "MM\0*", 4)) return Format::kTiff;
  if (StartsWith(bytes, 0, "RIFF", 4) && StartsWith(bytes, 8, "WEBP", 4)) return Format::kWebp;
  if (const std::optional<Format> heif = HeifFormat(bytes)) return heif;
  // A bare codestream, or the container's signature box.
  if (StartsWith(bytes, 0, "\xff\x0a", 2) ||
      StartsWith(bytes, 0, "\0\0\0\x0cJXL \r\n\x87\n", 12)) {
    return Format::kJxl;
  }
  // Tried last because it is the loosest test: two letters, or a plausible number in the first
  // four bytes.
  if (StartsWith(bytes, 0, "BM", 2) || StartsWithInfoHeader(bytes)) return Format::kBmp;
  return std::nullopt;
}

const char* FormatErrorMessage(FormatError error) {
  switch (error) {
    case FormatError::kNone:
      return "";
    case FormatError::kCannotOpen:
      return "cannot open the file";
    case FormatError::kNotAnImage:
      return "not an image format this tool reads";
    case FormatError::kTooLarge:
      return kTooLargeText;
    case FormatError::kTooManyPixels:
      return "more pixels than the pixel limit allows";
    case FormatError::kUnsupportedModel:
      return "colour model not supported";
    case FormatError::kUnsupportedImage:
      return "image layout not supported";
    case FormatError::kDamaged:
      return "damaged image data";
    case FormatError::kNoMemory:
      return "not enough memory for the image";
    case FormatError::kBadEncodeInput:
      return "cannot write this image";
    case FormatError::kEncodeFailed:
      return "the encoder failed";
    case FormatError::kWriteFailed:
      return "write failed";
  }
  return "unknown error";
}

std::string FormatStatus::Describe() const {
  std::string text = FormatErrorMessage(error);
  if (!detail.empty()) text.append(": ").append(detail);
  return text;
}

const char* NoteMessage(Note note) {
  switch (note) {
    case Note::kGreyToRgb:
      return "grey picture taken as RGB";
    case Note::kPaletteToRgb:
      return "palette picture taken as RGB";
    case Note::kSixteenToEight:
      return "16-bit samples rounded to 8 bits";
    case Note::kAlphaCarried:
      return "alpha channel kept aside and copied into the diffuse output where its format has one";
    case Note::kFirstFrameOnly:
      return "an animation: only its first picture (the one shown where it is not played) is read";
    case Note::kOrientationIgnored:
      return "the EXIF orientation is none of 1 to 8: the picture is taken as stored";
  }
  return "";
}

namespace {

// The bytes of the 24-bit bitmap a picture is read into: its 40-byte
// header and its rows, each padded to a whole number of 4-byte words. The
// bitmap counts them in 32 bits.
uint64_t BitmapBytes(uint64_t width, uint64_t height) {
  // Rounds a row up to whole words: width 5 has 15 bytes, and 18 / 4 * 4 makes 16. Nothing here
  // guards against overflow, so callers test PictureSizeSupported first.
  return kInfoHeaderSize + (3 * width + 3) / 4 * 4 * height;
}

}  // namespace

bool PictureSizeAccepted(uint64_t width, uint64_t height) {
  // The order matters: the byte count is worked out only for a size that has passed the first
  // test.
  return PictureSizeSupported(width, height) && BitmapBytes(width, height) <= UINT32_MAX;
}

uint64_t EstimatedReadBytes(uint64_t width, uint64_t height) {
  constexpr uint64_t kPictureBytesPerPixel = 3 + 1;  // blue, green, red; alpha
  const uint64_t pixels = width * height;
  return kPictureBytesPerPixel * pixels + kReadWorkingBytesPerPixel * pixels + kReadWorkingBytes;
}

bool DecodedImage::HasNote(Note note) const {
  return std::find(notes.begin(), notes.end(), note) != notes.end();
}

namespace detail {

FormatStatus TooLarge(uint64_t width, uint64_t height) {
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (PictureSizeSupported(width, height)) {  // refused for its rows' padding alone
    size += ", whose bitmap with its rows padded to 4 bytes takes " +
            std::to_string(BitmapBytes(width, height)) + " bytes";
  }
  return Failure(FormatError::kTooLarge, std::move(size));
}

FormatStatus CheckPictureSize(uint64_t width, uint64_t height, const ReadLimits& limits) {
  // Comes before the multiplication below, so the pixel count is formed only from an accepted
  // size.
  if (!PictureSizeAccepted(width, height)) return TooLarge(width, height);
  const uint64_t pixels = width * height;
  // A limit of 0 means none, and a picture exactly at the limit passes: 4000x3000 is read with a
  // limit of 12000000 and refused with 11999999.
  if (limits.maxPixels != 0 && pixels > limits.maxPixels) {
    return Failure(FormatError::kTooManyPixels,
                   std::to_string(width) + "x" + std::to_string(height) + " is " +
                       std::to_string(pixels) + " pixels, more than the limit of " +
                       std::to_string(limits.maxPixels));
  }
  return {};
}

}  // namespace detail
}  // namespace highlights::formats
