// Turning a picture upright by the orientation its file records (the EXIF
// orientation of JPEG, PNG and WebP files, the orientation tag of TIFF files): the values
// 1 to 8 say where the stored first row and first column are to be shown.
#pragma once

#include <cstdint>

#include "image/formats/image_formats.h"

namespace highlights::formats::detail {

// Rearranges decoded.image and decoded.alpha from the stored orientation to
// the upright one. Values outside 2..8 leave the picture as stored.
FormatStatus OrientUpright(DecodedImage& decoded, uint32_t orientation);

// Turns the picture upright by the orientation in decoded.exif, if any; a
// value outside 1 to 8 leaves it as stored, with the note that says so.
FormatStatus OrientByExif(DecodedImage& decoded);

}  // namespace highlights::formats::detail
