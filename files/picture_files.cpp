// Reading, naming, encoding and separating picture files.
#include "files/picture_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "image/dib_image.h"
#include "image/formats/grey_profile.h"
#include "image/formats/picture_rows.h"
#include "image/replacing_file.h"

namespace highlights::files {
namespace {

namespace fmt = highlights::formats;

// The answer only steers what SeparatePictureFile reports, since the alpha plane goes into the
// diffuse settings whatever the format. It has to agree with what the writers really store, or the
// notes would mislead.
bool FormatHasAlpha(fmt::Format format) {
  return format == fmt::Format::kPng || format == fmt::Format::kTiff ||
         format == fmt::Format::kWebp;
}

// "WxH: " and the error's words, for a picture the separation could not
// take.
std::string SizedReason(const SeparationOutcome& outcome) {
  return std::to_string(outcome.width) + "x" + std::to_string(outcome.height) + ": " +
         ErrorText(outcome.error);
}

}  // namespace

fmt::Format OutputFormat(std::string_view path) {
  return fmt::FormatForPath(path).value_or(fmt::Format::kBmp);
}

std::optional<fmt::Format> KnownOutputFormat(const char* inputPath, fmt::FormatStatus& status) {
  uint8_t signature[16];
  std::FILE* file = std::fopen(inputPath, "rb");
  if (file == nullptr) {
    status = fmt::detail::SystemFailure(errno);
    return std::nullopt;
  }
  const size_t got = std::fread(signature, 1, sizeof signature, file);
  // errno is saved before fclose, which may overwrite it. A short read without a stream error is
  // just a file under 16 bytes, and goes on to detection.
  const int readError = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (readError != 0) {
    status = fmt::detail::SystemFailure(readError);
    return std::nullopt;
  }
  // Only the `got` bytes that were read are passed on; the rest of `signature` is uninitialised.
  const std::optional<fmt::Format> format = fmt::DetectFormat({signature, got});
  if (!format) {
    status = fmt::detail::Failure(fmt::FormatError::kNotAnImage);
    return std::nullopt;
  }
  return fmt::IsLosslessFormat(*format) ? *format : fmt::Format::kPng;
}

fmt::Format DefaultOutputFormat(const char* inputPath) {
  fmt::FormatStatus ignored;
  return KnownOutputFormat(inputPath, ignored).value_or(fmt::Format::kBmp);
}

OutputPaths DefaultOutputPaths(const std::string& input,
                               const std::optional<std::string>& outputDir, fmt::Format format) {
  namespace fs = std::filesystem;
  const fs::path inputPath(input);
  // For a bare file name parent_path() is empty, so the outputs get relative names too.
  const fs::path directory = outputDir ? fs::path(*outputDir) : inputPath.parent_path();
  // Only the last extension is dropped: "shots/a.b.jpg" written as PNG gives
  // "shots/a.b_diffuse.png" and "shots/a.b_specular.png".
  const std::string stem = inputPath.stem().string();
  const std::string extension = fmt::FormatExtension(format);
  return {(directory / (stem + "_diffuse" + extension)).string(),
          (directory / (stem + "_specular" + extension)).string()};
}

// Failure is neither returned nor thrown; it is recorded in `output`, so the caller has to ask
// `output.failed()` before committing. SavePicture also checks that the stream exists before
// calling this.
void EncodePicture(DibImage& image, const char* path, PendingOutput& output,
                   const fmt::EncodeSettings& settings) {
  const fmt::FormatStatus status =
      fmt::WriteImage(image, OutputFormat(path), output.stream(), settings);
  if (status.ok()) return;
  // A write failure's detail is already the system's reason.
  const std::string reason =
      status.error == fmt::FormatError::kWriteFailed ? status.detail : status.Describe();
  output.Fail(0, reason.c_str());
}

bool SavePicture(DibImage& image, const char* path, const fmt::EncodeSettings& settings,
                 std::string& reason, int& systemError) {
  PendingOutput output(path);
  if (output.stream() != nullptr) EncodePicture(image, path, output, settings);
  // The order matters: Commit() is reached only with an open stream and a complete encoding, so a
  // partial picture does not replace the file at `path`. On success `reason` and `systemError` are
  // left as the caller had them.
  if (output.stream() != nullptr && !output.failed() && output.Commit()) return true;
  reason = output.Reason();
  systemError = output.errorNumber();
  return false;
}

FileRun SeparatePictureFile(const SeparationRequest& request, int quality, const PixelLimit& limit,
                            TemporaryNames* temporaries, Metadata metadata, int pngLevel) {
  FileRun run;
  std::unique_ptr<DibImage> spare;
  // Without a workspace `spare` stays null. With one, its bitmap is taken before the read, because
  // ownership passes to the reader in the call below.
  if (request.workspace != nullptr) {
    spare = request.workspace->TakeSpareBitmap();
    request.workspace->PrepareAheadOfReading(request.inputPath, request.threads, request.method);
  }
  fmt::DecodedImage decoded = fmt::ReadImageFile(request.inputPath, {.maxPixels = limit.maxPixels}, std::move(spare));
  run.read = decoded.status;
  // The null test covers a status that is ok without a picture, which would otherwise reach the
  // separation; it is reported as kReadFailed.
  if (!run.read.ok() || decoded.image == nullptr) {
    run.error = run.read.error == fmt::FormatError::kTooManyPixels ? Error::kTooManyPixels
                                                                     : Error::kReadFailed;
    run.reason = ReadFailureReason(request.inputPath, run.read, limit);
    return run;
  }
  run.notes = decoded.notes;
  // The read notes alpha as carried before the output format is considered. For a PNG with alpha
  // separated into a .jpg diffuse output, that note is removed and `alphaLeftOut` is set instead.
  if (!decoded.alpha.empty() && !FormatHasAlpha(OutputFormat(request.diffusePath))) {
    std::erase(run.notes, fmt::Note::kAlphaCarried);
    run.alphaLeftOut = true;
  }

  // The alpha plane belongs to the diffuse picture; the specular layer is a
  // grey plane of its own, with a grey profile. The metadata describe both.
  if (metadata == Metadata::kStripped) {
    // Clearing has to come before the grey profile is made, so that it is derived from the
    // stripped profile. The alpha plane is picture content and stays.
    decoded.iccProfile.clear();
    decoded.exif.clear();
    decoded.xmp.clear();
  }
  const std::vector<uint8_t> greyProfile = fmt::GreyProfileFor(decoded.iccProfile);
  const std::string_view diffusePath = request.diffusePath;
  // The callback captures locals by reference, so it must not be kept or run after this function
  // returns.
  const OutputEncoder encode = [&](DibImage& image, const char* path, PendingOutput& output) {
    fmt::EncodeSettings settings{.quality = quality,
                                 .pngLevel = pngLevel,
                                 .iccProfile = greyProfile,
                                 .exif = decoded.exif,
                                 .xmp = decoded.xmp,
                                 .threads = request.threads};
    // The settings start out right for the specular layer, and the diffuse output then gets the
    // alpha and the colour profile. The comparison is of the paths' text, not their pointers, so
    // the two outputs need different names to be told apart.
    if (diffusePath == path) {
      settings.alpha = decoded.alpha;
      settings.iccProfile = decoded.iccProfile;
    }
    EncodePicture(image, path, output, settings);
  };
  // Only the bitmap is moved out. The callback still reads the alpha, profile, EXIF and XMP from
  // `decoded` while this call runs, so the whole of it must not be given away.
  run.outcome = SeparateAndSave(std::move(decoded.image), request, temporaries, encode);
  run.error = run.outcome.error;
  switch (run.outcome.error) {
    case Error::kNone:
      break;
    case Error::kWriteFailed: {
      // Neither output is in place; the one that failed has a reason.
      const bool diffuseFailed = run.outcome.diffuseError[0] != '\0';
      // If both outputs have an error text, the diffuse one is reported; path and reason are
      // chosen by the same flag so that they match.
      run.reason =
          WriteFailureText(diffuseFailed ? request.diffusePath : request.specularPath,
                           diffuseFailed ? run.outcome.diffuseError : run.outcome.specularError);
      break;
    }
    // Other failures concern the picture as a whole, so the reason names its size rather than an
    // output path.
    default:
      run.reason = SizedReason(run.outcome);
      break;
  }
  return run;
}

}  // namespace highlights::files
