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
  // The system's error number (errno: ENOENT, EACCES, ...) when the system
  // refused to open, read or write the file; 0 otherwise.
  std::int32_t systemError = 0;

  explicit operator bool() const noexcept { return error == Error::kNone; }
};

// Reads a picture file into a colour image: BMP, PNG, JPEG, TIFF, WebP,
// HEIC, AVIF or JPEG XL, known by its first bytes, upright as viewers show it; grey and palette
// pictures are given their colours, 16-bit samples rounded to 8 bits, an
// alpha channel left out. Of the options only maxPixels counts here.
HIGHLIGHTS_API FileResult Read(const char* path, Image& image,
                               const Options& options = {}) noexcept;

// How pictures are written. Later versions may add fields; their defaults
// keep what earlier versions wrote.
struct WriteOptions {
  // For JPEG and WebP: 1 to 100 (WebP at 100 is lossless); the other
  // formats keep every sample and ignore it.
  std::int32_t quality = 95;
  // For SeparateFile: leave the input's EXIF, XMP and colour profile out of
  // both outputs (the tools' --strip).
  bool strip = false;
};

// Writes a colour view as a colour picture file, a grey view as a grey one,
// in the format the path's extension names (.bmp .png .jpg .jpeg .tif .tiff
// .webp, in any letter case); kUnknownFormat for any other extension or
// none, kInvalidQuality for a quality outside 1 to 100. The file is written
// beside its target and put in its place only when complete: a failed
// write leaves no partial file and an earlier file intact.
HIGHLIGHTS_API FileResult Write(const char* path, const ConstImageView& image,
                                const WriteOptions& writing = {}) noexcept;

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
// profile, the grey specular output that profile's grey form, and both the
// input's EXIF (its orientation set to 1) and XMP, where their formats have
// room for them; with writing.strip, none of these. Output names are taken as
// by Write: kUnknownFormat for an extension it does not know, before the
// input is read.
HIGHLIGHTS_API FileSeparation SeparateFile(const char* inputPath, const char* diffusePath,
                                           const char* specularPath, const Options& options = {},
                                           const WriteOptions& writing = {}) noexcept;

// The extension the tools give an input's outputs by default (".bmp",
// ".png", ".tif", ...) into `extension`: the input's own format's when it
// keeps every sample (BMP, PNG, TIFF), else PNG's, so that the result is
// not compressed away. kReadFailed with the reason, and `extension` null,
// for a file that cannot be opened or is no picture the library reads.
HIGHLIGHTS_API FileResult OutputExtension(const char* inputPath, const char*& extension) noexcept;

}  // namespace highlights
