// Reading a picture file with its alpha plane, for the Python module's
// read(alpha=True); the library's own Read leaves the plane out.
#pragma once

#include <cstdint>
#include <vector>

#include "highlights/files.h"

namespace highlights::detail {

// As Read, and the file's alpha plane (width x height samples, top row
// first) into `alpha`; `alpha` is left empty for a file without one.
FileResult ReadWithAlpha(const char* path, Image& image, std::vector<std::uint8_t>& alpha,
                         const Options& options) noexcept;

}  // namespace highlights::detail
