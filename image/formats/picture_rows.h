// What every codec route shares: the 24-bit bitmap a read produces, the
// views of a bitmap a write takes, and the sample conversions between them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "image/dib_image.h"
#include "image/formats/image_formats.h"

namespace highlights::formats::detail {

// A new zero-filled 24-bit bitmap, or null when it cannot be allocated.
std::unique_ptr<DibImage> NewPicture(uint32_t width, uint32_t height);
// A 24-bit bitmap of the size for a decoder that writes every pixel:
// `reusable` when it is one of that size laid out as a new one (its pixels
// are left as they are, its row padding is set to 0), else a new one.
std::unique_ptr<DibImage> NewPicture(uint32_t width, uint32_t height,
                                     std::unique_ptr<DibImage> reusable);

// A buffer of `count` elements, not cleared, or null when the memory cannot
// be had. Buffers the size of a picture are taken this way, so that a lack
// of memory is a failure to report rather than an exception.
template <typename T>
std::unique_ptr<T[]> TryAllocate(size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}
// The same with every element zero.
template <typename T>
std::unique_ptr<T[]> TryAllocateZeroed(size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// Row `topRow` (counted from the top) of a bitmap: its rows are stored
// bottom row first.
inline uint8_t* RowFromTop(const DibImage& image, uint32_t topRow) {
  const uint32_t height = static_cast<uint32_t>(image.header.biHeight);
  return image.pixels + static_cast<size_t>(height - 1 - topRow) * image.rowStride;
}

// 16-bit samples to 8 bits, rounded to the nearest of the 256 levels.
inline uint8_t RoundSixteenToEight(uint32_t sample) {
  return static_cast<uint8_t>((sample * 255u + 32767u) / 65535u);
}

// Stores `width` red-green-blue(-alpha) pixels as a bitmap row of blue,
// green, red; alpha, when the source has it, goes to `alphaRow`.
void StoreRgbRow(const uint8_t* rgb, bool hasAlpha, uint32_t width, uint8_t* bgrRow,
                 uint8_t* alphaRow);
void StoreRgb16Row(const uint16_t* rgba, bool hasAlpha, uint32_t width, uint8_t* bgrRow,
                   uint8_t* alphaRow);

// A failure with the library's or system's reason.
inline FormatStatus Failure(FormatError error, std::string detail = {}) {
  return FormatStatus{error, std::move(detail)};
}

// A file the system would not open or read: kCannotOpen with its words.
inline FormatStatus SystemFailure(int errorNumber) {
  FormatStatus status{FormatError::kCannotOpen, std::strerror(errorNumber)};
  status.systemError = errorNumber;
  return status;
}

// The alpha plane of a picture of `width` x `height` pixels, taken as rows
// arrive: `ReserveAlpha` takes its memory without filling it, `AlphaRow`
// gives row `topRow` (rows come top row first), filling only the rows up to
// it. A header that claims a large picture with alpha and brings no rows
// thus commits none of the plane.
void ReserveAlpha(DecodedImage& decoded, uint32_t width, uint32_t height);
uint8_t* AlphaRow(DecodedImage& decoded, uint32_t width, uint32_t topRow);

// The same for DecodedImage::deep, of `channels` samples a pixel (3, or 4
// with alpha).
void ReserveDeep(DecodedImage& decoded, uint32_t width, uint32_t height, uint32_t channels);
uint16_t* DeepRow(DecodedImage& decoded, uint32_t width, uint32_t channels, uint32_t topRow);

// Adds `note` once.
void AddNote(DecodedImage& decoded, Note note);

// A bitmap as the writers take it: colour (24-bit) or grey (8-bit with a
// grey palette, each index standing for the level `levels` gives it).
struct PictureView {
  DibImage* image = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  bool grey = false;
  bool identityLevels = false;  // grey index i is level i: rows can be used as they are
  uint8_t levels[256] = {};
  std::span<const uint8_t> alpha;  // width x height, top row first, or empty
  std::span<const uint8_t> iccProfile;
  std::span<const uint8_t> exif;  // as EncodeSettings::exif
  std::span<const uint8_t> xmp;
  int quality = 95;
  int pngLevel = -1;  // as EncodeSettings::pngLevel
  int threads = 0;    // as EncodeSettings::threads

  const uint8_t* Row(uint32_t topRow) const { return RowFromTop(*image, topRow); }
};

// Checks that `image` and the settings can be written and describes them.
FormatStatus ViewForWriting(DibImage& image, const EncodeSettings& settings, PictureView& view);

// Rows in the forms the libraries take: grey levels, red-green-blue, and
// red-green-blue-alpha (alpha from the view). `out` holds a whole row.
void GreyRow(const PictureView& view, uint32_t topRow, uint8_t* out);
void RgbRow(const PictureView& view, uint32_t topRow, uint8_t* out);
void RgbaRow(const PictureView& view, uint32_t topRow, uint8_t* out);

// The form a writer that takes every form stores the view in: grey levels
// for a grey view, with alpha where the view has it, else red-green-blue;
// its samples a pixel, and one row of it.
uint32_t StoredChannels(const PictureView& view);
void StoredRow(const PictureView& view, uint32_t topRow, uint8_t* out);

// The system's reason for the last failed write on `file`.
std::string WriteFailureReason(int savedErrno);

}  // namespace highlights::formats::detail
