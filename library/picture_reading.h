// Reading a picture file with what the library's Read leaves out (the
// alpha plane, 16-bit samples), for the Python module's read().
#pragma once

#include <cstdint>
#include <vector>

#include "highlights/files.h"

namespace highlights::detail {

struct PictureExtras {
  // The file's alpha plane, width x height samples, top row first; empty
  // for a file without one.
  std::vector<std::uint8_t> alpha;
  // Asked for, a 16-bit file's samples unrounded: red, green, blue and
  // (with alpha) alpha of each pixel, top row first; empty for a file of
  // 8-bit samples.
  std::vector<std::uint16_t> deep;
};

// As Read, and the extras into `extras` (16-bit samples when
// `keepSixteenBits`).
FileResult ReadWithExtras(const char* path, Image& image, PictureExtras& extras,
                          bool keepSixteenBits, const Options& options) noexcept;

}  // namespace highlights::detail
