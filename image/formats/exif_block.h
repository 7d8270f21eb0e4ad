// The EXIF block a picture carries (camera, date, exposure, GPS, ...), kept
// in the form PNG's eXIf chunk and WebP's EXIF chunk hold it: the TIFF
// structure alone, its byte-order mark first. JPEG's APP1 segment puts
// "Exif\0\0" before it. Every look inside goes through libexif.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace highlights::formats::detail {

// The TIFF structure inside an EXIF block as files hold it: after
// "Exif\0\0" where the block starts with it, else the bytes themselves.
std::span<const uint8_t> ExifTiffPart(std::span<const uint8_t> block);

// The orientation the block gives (any value it holds); 1, as stored, when
// there is none or libexif cannot read the block.
uint32_t ExifOrientation(std::span<const uint8_t> tiff);

// The block of a picture that is now upright at width x height: the
// orientation set to 1 where there is one, the picture's pixel size where
// the block gives one, every other entry as libexif read it. Empty when
// libexif cannot read the block.
std::vector<uint8_t> UprightExif(std::span<const uint8_t> tiff, uint32_t width, uint32_t height);

}  // namespace highlights::formats::detail
