// Reading and writing picture files, and separating one file into two.
#pragma once

#include <cstdint>

#include "highlights/error.h"
#include "highlights/export.h"
#include "highlights/image.h"
#include "highlights/separation.h"

namespace highlights {

// The outcome of a file operation: the error and, when there is one, the
// reader's, writer's or system's own reason ("BMP data truncated", "No
// such file or directory").
struct FileResult {
  Error error = Error::kNone;
  char reason[256] = {};

  explicit operator bool() const noexcept { return error == Error::kNone; }
};

// Reads a picture file into a colour image: BMP, PNG, JPEG, TIFF or WebP,
// known by its first bytes, upright as viewers show it; grey and palette
// pictures are given their colours, 16-bit samples rounded to 8 bits, an
// alpha channel left out. Of the options only maxPixels counts here.
HIGHLIGHTS_API FileResult Read(const char* path, Image& image,
                               const Options& options = {}) noexcept;

// Writes a colour view as a colour picture file, a grey view as a grey one,
// in the format the path's extension names (.bmp .png .jpg .jpeg .tif .tiff
// .webp; BMP for any other). The file is written beside its target and put
// in its place only when complete: a failed write leaves no partial file
// and an earlier file intact.
HIGHLIGHTS_API FileResult Write(const char* path, const ConstImageView& image) noexcept;

struct FileSeparation {
  FileResult file;                // kReadFailed, kWriteFailed, ... with the reason
  std::int32_t clusterCount = 0;  // as Result::clusterCount
  double seconds = 0.0;           // the separation pass alone, as the tools report it

  explicit operator bool() const noexcept { return static_cast<bool>(file); }
};

// Reads `inputPath`, separates it and writes the two outputs in the formats
// their names ask for, exactly as the command-line tool does: the same
// bytes in the same files, both put in place together once both are
// complete. The diffuse output keeps the input's alpha channel and colour
// profile where its format has room for them.
HIGHLIGHTS_API FileSeparation SeparateFile(const char* inputPath, const char* diffusePath,
                                           const char* specularPath,
                                           const Options& options = {}) noexcept;

// The extension the tools give an input's outputs by default (".bmp",
// ".png", ".tif", ...): the input's own format's when it keeps every sample
// (BMP, PNG, TIFF), else PNG's, so that the result is not compressed away;
// BMP's for a file that cannot be read.
HIGHLIGHTS_API const char* OutputExtension(const char* inputPath) noexcept;

}  // namespace highlights
