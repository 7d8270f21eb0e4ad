/*
 * Moves pictures between disk and memory and turns failures into short texts for the caller.
 * Loading checks for a directory, decodes, and hands over the parts only on success. Saving opens
 * a pending output, encodes into its stream and commits last, so a failed encoding never reaches
 * the commit.
 */
#include "library/picture_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "image/dib_image.h"
#include "image/formats/image_formats.h"
#include "image/replacing_file.h"

namespace highlights_internal {

namespace {

namespace formats = highlights::formats;

// Cuts text at 255 characters and ends it with a NUL. Going through "%s" keeps a percent sign in
// the text from being read as a format.
void CopyText(char (&destination)[256], const char* text) {
  std::snprintf(destination, sizeof destination, "%s", text);
}

}  // namespace

bool LoadPicture(const char* path, Picture& picture, char (&reason)[256]) {
  std::error_code ignored;
  // The error_code form does not throw. A path that cannot be examined counts as no directory, and
  // the reader then reports why.
  if (std::filesystem::is_directory(path, ignored)) {
    CopyText(reason, "is a directory");
    return false;
  }
  formats::DecodedImage decoded = formats::ReadImageFile(path);
  if (decoded.status.ok() && decoded.image != nullptr) {
    picture.image = std::move(decoded.image);
    picture.alpha = std::move(decoded.alpha);
    picture.iccProfile = std::move(decoded.iccProfile);
    return true;
  }
  if (decoded.status.error == formats::FormatError::kCannotOpen && !decoded.status.detail.empty()) {
    CopyText(reason, decoded.status.detail.c_str());  // the system's words alone
  } else {
    CopyText(reason, decoded.status.Describe().c_str());
  }
  return false;
}

void EncodePicture(DibImage& image, const char* path, highlights::PendingOutput& output,
                   const PictureExtras& extras) {
  const formats::Format format = formats::FormatForPath(path).value_or(formats::Format::kBmp);
  const formats::EncodeSettings settings{
      .quality = extras.quality, .alpha = extras.alpha, .iccProfile = extras.iccProfile};
  const formats::FormatStatus status =
      formats::WriteImage(image, format, output.stream(), settings);
  if (status.ok()) return;
  // A write failure's detail is already the system's reason.
  const std::string reason =
      status.error == formats::FormatError::kWriteFailed ? status.detail : status.Describe();
  output.Fail(0, reason.c_str());
}

bool SavePicture(DibImage& image, const char* path, char (&reason)[256]) {
  highlights::PendingOutput output(path);
  if (output.stream() != nullptr) EncodePicture(image, path, output, {});
  // The tests stop at the first failure, so Commit runs only with an open stream and a complete
  // encoding. Each way of failing leads to the same Reason below.
  if (output.stream() != nullptr && !output.failed() && output.Commit()) return true;
  CopyText(reason, output.Reason().c_str());
  return false;
}

const char* OutputExtensionFor(const char* inputPath) {
  uint8_t signature[16];
  std::FILE* file = std::fopen(inputPath, "rb");
  if (file == nullptr) return formats::FormatExtension(formats::Format::kBmp);
  const size_t got = std::fread(signature, 1, sizeof signature, file);
  std::fclose(file);
  // Only the bytes actually read are passed on, so a file shorter than 16 bytes never exposes
  // unset ones.
  const auto format = formats::DetectFormat({signature, got});
  if (!format) return formats::FormatExtension(formats::Format::kBmp);
  return formats::FormatExtension(formats::IsLosslessFormat(*format) ? *format
                                                                     : formats::Format::kPng);
}

}  // namespace highlights_internal
