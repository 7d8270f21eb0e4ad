// The routes of the reader and the writer, one pair per library format.
// Each decoder gets the whole file in memory and fills `decoded` (image,
// alpha, profile, notes) or sets its status; each encoder writes a checked
// view at the stream's position.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "image/formats/image_formats.h"
#include "image/formats/picture_rows.h"

namespace highlights::formats::detail {

void DecodePng(std::span<const uint8_t> bytes, const ReadLimits& limits, DecodedImage& decoded);
void DecodeJpeg(std::span<const uint8_t> bytes, const ReadLimits& limits, DecodedImage& decoded);
void DecodeTiff(std::span<const uint8_t> bytes, const ReadLimits& limits, DecodedImage& decoded);
void DecodeWebp(std::span<const uint8_t> bytes, const ReadLimits& limits, DecodedImage& decoded);
void DecodeHeif(std::span<const uint8_t> bytes, const ReadLimits& limits, DecodedImage& decoded);
void DecodeJxl(std::span<const uint8_t> bytes, const ReadLimits& limits, DecodedImage& decoded);

FormatStatus EncodePng(const PictureView& view, std::FILE* file);
FormatStatus EncodeJpeg(const PictureView& view, std::FILE* file);
FormatStatus EncodeTiff(const PictureView& view, std::FILE* file);
FormatStatus EncodeWebp(const PictureView& view, std::FILE* file);

// The size probes: each reads only its format's headers. A JPEG, HEIF or
// JPEG XL probe over the start of a file may find that its headers go on
// past the bytes it was given (`cutShort`); the caller may then try again
// with more of them.
struct PrefixSizeProbe {
  std::optional<PictureSize> size;
  bool cutShort = false;
};
std::optional<PictureSize> ProbePngSize(std::span<const uint8_t> firstBytes);
PrefixSizeProbe ProbeJpegSize(std::span<const uint8_t> firstBytes);
PrefixSizeProbe ProbeHeifSize(std::span<const uint8_t> firstBytes);
PrefixSizeProbe ProbeJxlSize(std::span<const uint8_t> firstBytes);
std::optional<PictureSize> ProbeWebpSize(std::span<const uint8_t> firstBytes);
std::optional<PictureSize> ProbeTiffSize(std::span<const uint8_t> bytes);
// Reads the stream from its first byte; where it is left is unspecified.
std::optional<PictureSize> ProbeTiffFileSize(std::FILE* file);

// The refusal of a header claiming more pixels than the separation takes.
FormatStatus TooLarge(uint64_t width, uint64_t height);

// The check every reader makes of the size its header claims, before any
// pixel memory is taken: within the separation's sizes (else kTooLarge)
// and within the caller's limit (else kTooManyPixels).
FormatStatus CheckPictureSize(uint64_t width, uint64_t height, const ReadLimits& limits);

}  // namespace highlights::formats::detail
