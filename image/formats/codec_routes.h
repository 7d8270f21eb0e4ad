// The routes of the reader and the writer, one pair per library format.
// Each decoder gets the whole file in memory and fills `decoded` (image,
// alpha, profile, notes) or sets its status; each encoder writes a checked
// view at the stream's position.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "image/formats/image_formats.h"
#include "image/formats/picture_rows.h"

namespace highlights::formats::detail {

void DecodePng(std::span<const uint8_t> bytes, DecodedImage& decoded);
void DecodeJpeg(std::span<const uint8_t> bytes, DecodedImage& decoded);
void DecodeTiff(std::span<const uint8_t> bytes, DecodedImage& decoded);
void DecodeWebp(std::span<const uint8_t> bytes, DecodedImage& decoded);

FormatStatus EncodePng(const PictureView& view, std::FILE* file);
FormatStatus EncodeJpeg(const PictureView& view, std::FILE* file);
FormatStatus EncodeTiff(const PictureView& view, std::FILE* file);
FormatStatus EncodeWebp(const PictureView& view, std::FILE* file);

// The refusal of a header claiming more pixels than the separation takes.
FormatStatus TooLarge(uint64_t width, uint64_t height);

}  // namespace highlights::formats::detail
