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

// Reads a picture file (BMP today) into a colour image: palette pictures
// are given the colours of their palettes, grey ones included.
HIGHLIGHTS_API FileResult Read(const char* path, Image& image) noexcept;

// Writes a colour view as a 24-bit picture file, a grey view as an 8-bit
// grey one (BMP today). The file is written beside its target and renamed
// over it only when complete: a failed write leaves no partial file and an
// earlier file intact.
HIGHLIGHTS_API FileResult Write(const char* path, const ConstImageView& image) noexcept;

struct FileSeparation {
  FileResult file;                // kReadFailed, kWriteFailed, ... with the reason
  std::int32_t clusterCount = 0;  // as Result::clusterCount
  double seconds = 0.0;           // the separation pass alone, as the tools report it

  explicit operator bool() const noexcept { return static_cast<bool>(file); }
};

// Reads `inputPath`, separates it and writes the two outputs, exactly as the
// command-line tool does: the same bytes in the same files.
HIGHLIGHTS_API FileSeparation SeparateFile(const char* inputPath, const char* diffusePath,
                                           const char* specularPath,
                                           const Options& options = {}) noexcept;

}  // namespace highlights
