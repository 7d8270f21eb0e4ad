// Picture files as the command line, the library and the Python module all
// handle them: which reader opens a file, which format and which name an
// output gets, which output carries the alpha channel and the colour
// profile, the separation of one file into two, and the words for every
// failure. Each of these is written here once; nothing here prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "highlights/error.h"
#include "image/formats/image_formats.h"
#include "separation/separation_run.h"

namespace highlights {
class DibImage;
class PendingOutput;
class TemporaryNames;
}  // namespace highlights

namespace highlights::files {

// The words for an error; never null.
const char* ErrorText(Error error);

// The most pixels a picture file read may have, and what the interface
// that set it calls it ("--max-pixels" on the command line), for the words
// of a refusal; an empty name leaves it out (the library's Error names its
// option).
struct PixelLimit {
  uint64_t maxPixels = formats::kDefaultMaxPixels;  // 0: none
  const char* name = "--max-pixels";
};

// Why the file at `path` could not be read, as every interface gives it:
// "is a directory"; the system's or the decoding library's own words where
// there are some ("No such file or directory", "BMP data truncated",
// "Premature end of JPEG file"); for a picture the separation refuses, its
// size and why ("70000x1: image too large: ..."); for one beyond the pixel
// limit, its size and the limit's name ("20000x20000 is 400000000 pixels,
// more than the limit of 250000000 (--max-pixels)"); else what the reader
// says ("not an image format this tool reads").
std::string ReadFailureReason(const char* path, const formats::FormatStatus& status,
                              const PixelLimit& limit = {});

// The words for an output that could not be written: "cannot write 'PATH':
// REASON; neither output was replaced".
std::string WriteFailureText(std::string_view path, std::string_view reason);

// The format an output is written in: the one its name's extension names
// (.bmp .png .jpg .jpeg .tif .tiff .webp), BMP for any other.
formats::Format OutputFormat(std::string_view path);

// The format of an input's default output names: the input's own when it
// keeps every sample (BMP, PNG, TIFF), else PNG, so that the separation's
// result is not compressed away; BMP for a file that cannot be read (it
// fails when it is read anyway).
formats::Format DefaultOutputFormat(const char* inputPath);
// The same, with nothing for a file that cannot be opened or read
// (`status` then says why: kCannotOpen with the system's error) or is no
// picture the tools read (kNotAnImage).
std::optional<formats::Format> KnownOutputFormat(const char* inputPath,
                                                 formats::FormatStatus& status);

struct OutputPaths {
  std::string diffuse;
  std::string specular;
};

// The default output names of an input: NAME_diffuse.EXT and
// NAME_specular.EXT, beside the input or in `outputDir` when one is given,
// EXT the extension of `format`.
OutputPaths DefaultOutputPaths(const std::string& input,
                               const std::optional<std::string>& outputDir, formats::Format format);

// Encodes `image` into the temporary `output` in the format `path` names
// (OutputFormat); on a failure records the reason in `output`.
void EncodePicture(DibImage& image, const char* path, PendingOutput& output,
                   const formats::EncodeSettings& settings);

// Saves `image` as `path` through a temporary put in place when complete.
// False, with the reason in `reason` and the system's error number in
// `systemError` (0 when the encoder refused), when it could not be saved.
bool SavePicture(DibImage& image, const char* path, const formats::EncodeSettings& settings,
                 std::string& reason, int& systemError);

// One picture file separated into its two outputs.
struct FileRun {
  // kNone when both outputs are in place; else kReadFailed, kTooManyPixels, kTooLarge,
  // kOutOfMemory or kWriteFailed, with `reason` in the words above (for a
  // write failure, those of the first output that failed).
  Error error = Error::kNone;
  std::string reason;
  // Not ok when the input could not be read; `outcome` is then untouched.
  formats::FormatStatus read;
  SeparationOutcome outcome;
  std::vector<formats::Note> notes;  // what the read did to the picture
  bool alphaLeftOut = false;         // the input had alpha, the diffuse output's format has none
};

// Whether the outputs carry the input's colour profile, EXIF block and XMP
// packet, or leave them all out.
enum class Metadata { kCarried, kStripped };

// Reads `request.inputPath` in whatever format it comes, separates it and
// writes both outputs in the formats their names ask for (JPEG and lossy
// WebP at `quality`), both put in place together once both are complete;
// the diffuse output keeps the input's alpha channel where its format has
// room for it. With `metadata` carried, both outputs keep the input's EXIF
// block (its orientation 1, the pixels being upright) and XMP packet, the
// diffuse output its colour profile and the grey specular layer the grey
// profile made from it (GreyProfileFor), where their formats have room. A workspace in the request
// lends the run its pass and bitmaps, prepared while the file is read where its header tells the
// size. A picture beyond `limit` is refused from its header. `temporaries`, when given, is told the
// name of every temporary while it has one. PNG outputs are deflated as
// `pngLevel` says (EncodeSettings::pngLevel).
FileRun SeparatePictureFile(const SeparationRequest& request, int quality, const PixelLimit& limit,
                            TemporaryNames* temporaries, Metadata metadata = Metadata::kCarried,
                            int pngLevel = formats::EncodeSettings{}.pngLevel);

}  // namespace highlights::files
