// The writer: checks the bitmap and its extras once, then hands them to the
// route of the chosen format.
#include <cerrno>
#include <new>
#include <string>

#include "image/formats/codec_routes.h"
#include "image/formats/image_formats.h"

namespace highlights::formats {
namespace {

using detail::Failure;

// BMP has no place for alpha or a profile: the project's codec writes the
// bitmap as it is.
FormatStatus EncodeBmp(const detail::PictureView& view, std::FILE* file) {
  errno = 0;
  if (view.image->Encode(file, kFileTypeBmp)) return {};
  return Failure(FormatError::kWriteFailed, detail::WriteFailureReason(errno));
}

}  // namespace

FormatStatus WriteImage(DibImage& image, Format format, std::FILE* file,
                        const EncodeSettings& settings) {
  if (file == nullptr) return Failure(FormatError::kWriteFailed, "no file to write");
  detail::PictureView view;
  FormatStatus status = detail::ViewForWriting(image, settings, view);
  if (!status.ok()) return status;
  try {
    switch (format) {
      case Format::kBmp:
        return EncodeBmp(view, file);
      case Format::kPng:
        return detail::EncodePng(view, file);
      case Format::kJpeg:
        return detail::EncodeJpeg(view, file);
      case Format::kTiff:
        return detail::EncodeTiff(view, file);
      case Format::kWebp:
        return detail::EncodeWebp(view, file);
      case Format::kHeic:
      case Format::kAvif:
      case Format::kJxl:
        return Failure(FormatError::kBadEncodeInput,
                       std::string(FormatName(format)) + " files are read, not written");
    }
  } catch (const std::bad_alloc&) {
    return Failure(FormatError::kNoMemory);
  }
  return Failure(FormatError::kBadEncodeInput, "unknown format");
}

}  // namespace highlights::formats
