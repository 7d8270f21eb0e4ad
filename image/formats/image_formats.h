// Image files in the formats photographs come in: BMP, PNG, JPEG, TIFF and
// WebP, read into the 24-bit bitmap the separation takes and written from
// its outputs; HEIC, AVIF and JPEG XL, read.
//
// The format of a file is known by its first bytes, never by its name. BMP
// goes through the project's own codec; the others through their libraries
// (libjpeg-turbo, libspng, libtiff, libwebp, libheif for HEIC and AVIF,
// libjxl), EXIF blocks through libexif.
// Nothing here prints, exits or keeps global state: every failure comes back
// as a FormatError with the library's own reason beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/dib_image.h"

namespace highlights::formats {

// HEIC, AVIF and JPEG XL files are read, not written.
enum class Format { kBmp, kPng, kJpeg, kTiff, kWebp, kHeic, kAvif, kJxl };

// The usual name of a format ("PNG") and the extension its files get (".png").
const char* FormatName(Format format);
const char* FormatExtension(Format format);

// The format named by a path's extension: .bmp .png .tif .tiff .jpg .jpeg
// .webp, in any letter case. Nothing for any other extension or none.
std::optional<Format> FormatForPath(std::string_view path);
// The format named by a word such as "png" or "JPEG" (for options).
std::optional<Format> FormatForName(std::string_view name);

// Whether a format keeps every sample exactly (BMP, PNG, TIFF): the others
// are taken for lossy ones, whose outputs are not written in their format.
bool IsLosslessFormat(Format format);

// The format whose signature the bytes start with, if any.
std::optional<Format> DetectFormat(std::span<const uint8_t> firstBytes);

enum class FormatError {
  kNone,
  kCannotOpen,        // the file cannot be opened or read
  kNotAnImage,        // no format this tool reads
  kTooLarge,          // more pixels than the separation accepts
  kTooManyPixels,     // more pixels than the caller's limit (ReadLimits) allows
  kUnsupportedModel,  // CMYK or another colour model the separation cannot take
  kUnsupportedImage,  // a layout of a known format that is not read (animation, say)
  kDamaged,           // the library found the data broken or cut short
  kNoMemory,
  kBadEncodeInput,  // the bitmap or its extras cannot be written as asked
  kEncodeFailed,    // the library refused to encode
  kWriteFailed,     // the bytes could not be written to the file
};

// The fixed text for an error; empty for kNone.
const char* FormatErrorMessage(FormatError error);

// The outcome of a read or write: the error and, where there is one, the
// reason given by the library or the system.
struct FormatStatus {
  FormatError error = FormatError::kNone;
  std::string detail;
  int systemError = 0;  // errno when the system refused to open or read the file

  bool ok() const { return error == FormatError::kNone; }
  // "message: detail", or the message alone.
  std::string Describe() const;
};

// What a read did to a picture on its way to 8-bit RGB, said once per file.
enum class Note {
  kGreyToRgb,       // grey samples copied into red, green and blue
  kPaletteToRgb,    // palette indices replaced by their colours
  kSixteenToEight,  // 16-bit samples rounded to 8 bits
  kAlphaCarried,    // an alpha channel kept apart, for the diffuse output
  kFirstFrameOnly,  // an animation (PNG or WebP): its first picture read, the others left out
  kOrientationIgnored,  // an EXIF orientation outside 1 to 8: the picture taken as stored
};
const char* NoteMessage(Note note);

// Whether the separation accepts a picture of the size (PictureSizeSupported
// in common/limits.h) and its 24-bit bitmap, rows padded to 4 bytes, can be
// counted in 32 bits. Every reader checks this from the header, before any
// pixel is allocated.
bool PictureSizeAccepted(uint64_t width, uint64_t height);

// A picture's width and height as its file's headers give them, before
// any orientation is applied where the file records it apart from them
// (JPEG's EXIF, TIFF's tag); HEIC, AVIF and JPEG XL headers give the size
// shown. Turning a picture keeps its pixel count.
struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The size a file's headers claim, read without decoding a pixel and with
// as few bytes as each format needs: the first bytes of a BMP, PNG or WebP
// file, a JPEG's markers up to its frame header, a HEIF file's boxes up to
// its picture's, a JPEG XL file's basic information (each within the
// file's first megabyte), a TIFF's first directory wherever it lies. Nothing when the
// file cannot be read, is no image this tool reads, or its headers are cut
// short or damaged. Sizes beyond PictureSizeAccepted come back as claimed.
std::optional<PictureSize> ReadPictureSize(const char* path);
// The same over bytes in memory: a whole file, or its start for every
// format but TIFF (whose directory may lie anywhere in the file).
std::optional<PictureSize> ReadPictureSize(std::span<const uint8_t> bytes);

// What a read of a `width` x `height` picture takes at once besides the
// file's bytes, for planning work: the picture (3 bytes a pixel) and its
// alpha plane, and each reader's own working memory, up to
// kReadWorkingBytesPerPixel for each pixel (a TIFF's band of strips or
// tiles, a JPEG's coefficients of every scan, an interlaced PNG decoded
// whole) and up to kReadWorkingBytes whatever the picture's size (a TIFF's
// strips or tiles of up to 4 MB, the libraries' buffers of whole rows of
// blocks). The readers refuse layouts that would take more.
inline constexpr uint64_t kReadWorkingBytesPerPixel = 16;
inline constexpr uint64_t kReadWorkingBytes = uint64_t{16} << 20;
uint64_t EstimatedReadBytes(uint64_t width, uint64_t height);

// The most pixels a picture read may have unless the caller says
// otherwise: a 100-Mpixel camera's pictures pass with room to spare, while
// a small file that claims a huge picture (a few bytes of WebP, an RLE BMP
// of empty lines, a blank fax page in a TIFF) cannot make a read take more
// than this many pixels' memory.
inline constexpr uint64_t kDefaultMaxPixels = 250'000'000;

// What a read may take. A picture whose header claims more than `maxPixels`
// pixels is refused (kTooManyPixels) before any pixel memory is taken; 0
// sets no limit but the separation's own sizes.
struct ReadLimits {
  uint64_t maxPixels = kDefaultMaxPixels;
  // Whether a PNG or TIFF file of 16-bit samples also gives them as they
  // are, in DecodedImage::deep (beside the rounded picture).
  bool keepSixteenBits = false;
};

struct DecodedImage {
  FormatStatus status;
  Format format = Format::kBmp;
  // The picture upright, as viewers show it: a 24-bit bitmap (blue, green,
  // red; bottom row first), except that BMP files keep the bit count the BMP
  // codec gives them (1-, 4- and 8-bit palette images stay as they are).
  std::unique_ptr<DibImage> image;
  // One sample per pixel, top row first, width x height bytes; empty when the
  // file has no alpha channel.
  std::vector<uint8_t> alpha;
  // With ReadLimits::keepSixteenBits, a PNG or TIFF file's 16-bit samples
  // unrounded, upright as the picture: red, green, blue and, when `alpha`
  // is not empty, alpha, for each pixel, top row first; empty for every
  // other file and read.
  std::vector<uint16_t> deep;
  std::vector<uint8_t> iccProfile;  // the embedded colour profile, if any
  // The EXIF block (camera, date, exposure, GPS, ...), the TIFF structure
  // alone (its byte-order mark first), with the orientation set to 1 since
  // the picture is upright and the pixel size the picture's; empty when the
  // file has none or libexif cannot read it.
  std::vector<uint8_t> exif;
  std::vector<uint8_t> xmp;  // the XMP packet, the XML as the file holds it, if any
  std::vector<Note> notes;   // each note at most once

  bool HasNote(Note note) const;
};

// Reads the whole image from the stream's position to its end, within
// `limits`. `reusable`, when given, is a 24-bit bitmap the reader may
// decode into instead of allocating one, where the picture has its size
// and the format allows it (JPEG files); it is released otherwise.
DecodedImage ReadImage(std::FILE* file, const ReadLimits& limits = {},
                       std::unique_ptr<DibImage> reusable = nullptr);
DecodedImage ReadImageFile(const char* path, const ReadLimits& limits = {},
                           std::unique_ptr<DibImage> reusable = nullptr);
DecodedImage ReadImageBytes(std::span<const uint8_t> bytes, const ReadLimits& limits = {});

struct EncodeSettings {
  int quality = 95;  // 1 to 100, for JPEG and WebP; WebP at 100 is lossless
  // How PNG's picture data is deflated: -1, zlib's run-length coding (about
  // as small as zlib's default on photographs and several times faster); 0
  // (stored) to 9 (smallest, slowest), zlib's levels with its default coding.
  int pngLevel = -1;
  // Written into the diffuse output where the format has room for it: alpha
  // as in DecodedImage (width x height, top row first), or empty.
  std::span<const uint8_t> alpha{};
  std::span<const uint8_t> iccProfile{};
  // Metadata, as in DecodedImage, written where the format has room for it
  // (in JPEG, a block of at most 64 KiB).
  std::span<const uint8_t> exif{};
  std::span<const uint8_t> xmp{};
  // The most threads that compress the file (PNG, TIFF and WebP), taken
  // from the arena the caller runs in; 0 for as many as it has. The bytes
  // written are the same for every count.
  int threads = 0;
};

// Writes `image` at the stream's position. A 24-bit bitmap is written in
// colour; an 8-bit bitmap with a grey palette as a grey image (in WebP,
// which has no grey form, as equal red, green and blue). Alpha goes into
// PNG, TIFF and WebP files, the colour profile, EXIF and XMP into all but
// BMP (JPEG: APP1 and APP2 segments; PNG: eXIf, iTXt and iCCP chunks; TIFF:
// its own tags and EXIF and GPS directories; WebP: its EXIF, XMP and ICCP
// chunks); each is left out
// where the format has no place for it.
FormatStatus WriteImage(DibImage& image, Format format, std::FILE* file,
                        const EncodeSettings& settings = {});

}  // namespace highlights::formats
