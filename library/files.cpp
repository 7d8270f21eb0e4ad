// Picture files: the project's readers and writers behind the library's
// images and views.
#include "highlights/files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/picture_files.h"
#include "image/dib_image.h"
#include "image/palette_widening.h"
#include "library/image_views.h"
#include "library/option_checks.h"
#include "library/picture_reading.h"
#include "separation/separation_run.h"

namespace highlights {

namespace {

using detail::CopyRowSamples;

// The reason must be a terminated string, not null, since strlen runs on it. Its text is copied
// into the result's own array, so a caller may pass the c_str() of a temporary or a local string.
FileResult Failure(Error error, const char* reason) {
  FileResult result;
  result.error = error;
  // Cut to the field's length, ending in a terminator.
  const size_t length = std::min(std::strlen(reason), sizeof result.reason - 1);
  std::memcpy(result.reason, reason, length);
  result.reason[length] = '\0';
  return result;
}

FileResult Failure(Error error) { return Failure(error, ErrorMessage(error)); }

// A read failure in the words every interface gives it, with the system's
// error number.
FileResult ReadFailure(Error error, const char* path, const formats::FormatStatus& status,
                       const files::PixelLimit& limit) {
  FileResult result = Failure(error, files::ReadFailureReason(path, status, limit).c_str());
  result.systemError = status.systemError;
  return result;
}

// kUnknownFormat unless the path's extension names a format the library
// writes; kInvalidQuality for a quality outside 1 to 100.
Error CheckOutput(const char* path, const WriteOptions& writing) {
  // The format is tested first: an unknown extension together with quality 0 gives kUnknownFormat.
  // The quality is tested whatever the format is.
  if (!formats::FormatForPath(path)) return Error::kUnknownFormat;
  if (writing.quality < 1 || writing.quality > 100) return Error::kInvalidQuality;
  return Error::kNone;
}

// The reason for an output path refused by CheckOutput, naming the path.
FileResult OutputFailure(Error error, const char* path) {
  // Only an unknown format concerns the path itself, so only that reason quotes it.
  const std::string reason = error == Error::kUnknownFormat
                                 ? std::string("'") + path + "': " + ErrorMessage(error)
                                 : std::string(ErrorMessage(error));
  return Failure(error, reason.c_str());
}

// Row y, counted from the top, of a bitmap (stored bottom row first).
uint8_t* BitmapRow(const DibImage& bitmap, int32_t y) {
  // In a bitmap of 4 rows, y = 0 gives stored row 3, at pixels + 3 * rowStride. The row number is
  // widened before the multiplication, so that the offset of a large bitmap is not cut to 32 bits.
  // y must lie in 0 to biHeight - 1.
  return bitmap.pixels + static_cast<size_t>(bitmap.header.biHeight - 1 - y) * bitmap.rowStride;
}

// A 24-bit bitmap's pixels into a packed, top-down RGB image.
FileResult CopyBitmap(const DibImage& bitmap, Image& image) {
  const int32_t width = bitmap.header.biWidth;
  const int32_t height = bitmap.header.biHeight;
  // Create takes only the sizes the separation supports, so a file that was decoded can still fail
  // here with kTooLarge. The image is then empty.
  if (const Error error = Image::Create(width, height, 3, image); error != Error::kNone) {
    return Failure(error);
  }
  for (int32_t y = 0; y < height; ++y) {
    // Both pointers are set anew for each row, because a bitmap row may end in padding that the
    // packed image does not have.
    const uint8_t* from = BitmapRow(bitmap, y);
    uint8_t* to = image.data() + static_cast<size_t>(y) * image.rowStride();
    for (int32_t x = 0; x < width; ++x, from += 3, to += 3) {
      // The bitmap stores blue, green, red: the bytes 10, 20, 30 become 30, 20, 10.
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  }
  return {};
}

// A new bitmap holding a view's pixels: 24-bit for colour, 8-bit grey for
// one channel, laid out as the separation's own outputs are.
std::unique_ptr<DibImage> BitmapOf(const ConstImageView& view) {
  std::unique_ptr<DibImage> bitmap(new (std::nothrow) DibImage(
      view.width, view.height, view.channels == 3 ? 24 : 8, kFileTypeBmp));
  // The nothrow form covers only the object, so its pixel buffer is tested as well. WriteChecked
  // reports a null return as kOutOfMemory.
  if (bitmap == nullptr || bitmap->pixels == nullptr) return nullptr;
  if (view.channels == 1) bitmap->FillGrayPalette();
  // An empty view may have null data, and RowsOf works only on a view with rows, so this return
  // must stay ahead of it.
  if (view.width == 0 || view.height == 0) return bitmap;
  const auto rows = detail::RowsOf(view);
  // The bitmap wants blue first, so only RGB colour is swapped. One channel must never be: the
  // swap works in threes and would run past a grey row whose width is no multiple of 3.
  const bool swap = view.channels == 3 && view.channelOrder == ChannelOrder::kRgb;
  const size_t rowBytes = static_cast<size_t>(view.width) * static_cast<size_t>(view.channels);
  for (int32_t y = 0; y < view.height; ++y) {
    const uint8_t* from = rows.top + static_cast<ptrdiff_t>(y) * rows.step;
    CopyRowSamples(from, BitmapRow(*bitmap, y), rowBytes, swap);
  }
  return bitmap;
}

// Changing one of the two defaults without the other stops the build.
static_assert(Options{}.maxPixels == formats::kDefaultMaxPixels, "the tools' default");

// The limit of the library's options; the error kTooManyPixels names it.
files::PixelLimit PixelLimitOf(const Options& options) {
  return {.maxPixels = options.maxPixels, .name = ""};
}

// Decodes the file, brings the bitmap to 24 bits and copies it into the image. The extras are
// moved out before that copy, so they can be filled even when it fails; ReadWithExtras clears them
// in that case.
FileResult ReadChecked(const char* path, Image& image, const Options& options,
                       detail::PictureExtras* extras, bool keepSixteenBits) {
  formats::DecodedImage decoded = formats::ReadImageFile(
      path, {.maxPixels = options.maxPixels, .keepSixteenBits = keepSixteenBits});
  // Only the pixel limit keeps an error of its own. Other decoding failures, and an ok status
  // without an image, become kReadFailed.
  if (!decoded.status.ok() || decoded.image == nullptr) {
    return ReadFailure(decoded.status.error == formats::FormatError::kTooManyPixels
                           ? Error::kTooManyPixels
                           : Error::kReadFailed,
                       path, decoded.status, PixelLimitOf(options));
  }
  std::unique_ptr<DibImage> bitmap = std::move(decoded.image);
  // CopyBitmap steps three bytes a pixel, so palette pictures must be widened first. The old
  // bitmap is freed only after WidenToTrueColour has returned, so it can still be read during the
  // call.
  if (bitmap->header.biBitCount <= 8) {
    bitmap.reset(WidenToTrueColour(*bitmap));
    if (bitmap == nullptr) return Failure(Error::kOutOfMemory);
  }
  if (extras != nullptr) {
    extras->alpha = std::move(decoded.alpha);
    extras->deep = std::move(decoded.deep);
  }
  return CopyBitmap(*bitmap, image);
}

// Both reading functions pass through here, and no exception may leave it, as that would end the
// program. The image is emptied first, so a failed read does not leave an earlier picture in it.
FileResult ReadGuarded(const char* path, Image& image, const Options& options,
                       detail::PictureExtras* extras, bool keepSixteenBits) noexcept {
  image = Image();
  if (path == nullptr) return Failure(Error::kReadFailed, "no path");
  try {
    return ReadChecked(path, image, options, extras, keepSixteenBits);
  } catch (const std::bad_alloc&) {
    return Failure(Error::kOutOfMemory);
  } catch (...) {
    return Failure(Error::kInternal);
  }
}

// The view, the output path and the size are checked in this order, all before the bitmap is
// allocated or the file is written.
FileResult WriteChecked(const char* path, const ConstImageView& view,
                        const WriteOptions& writing) {
  // Asking for 1 channel only when the view has 1, and for 3 otherwise, lets both kinds pass: a
  // view of 4 channels is compared with 3 and refused.
  if (const char* problem =
          detail::ViewProblem(view, view.channels == 1 ? 1 : 3, detail::ViewRole::kPicture)) {
    return Failure(Error::kInvalidImage, problem);
  }
  if (const Error error = CheckOutput(path, writing); error != Error::kNone) {
    return OutputFailure(error, path);
  }
  // The format's sizes are 32-bit: rows padded to 4 bytes, the whole bitmap.
  const uint64_t rowBytes = (static_cast<uint64_t>(view.width) * view.channels + 3) / 4 * 4;
  // A colour row of 5 pixels has 15 bytes, padded to 16. The first test keeps four times the width
  // within int32_t, the second keeps the padded total within 32 bits with 2048 bytes to spare. The
  // view has passed its checks, so neither side is negative and the casts keep their values.
  if (view.width > INT32_MAX / 4 ||
      rowBytes * static_cast<uint64_t>(view.height) > UINT32_MAX - 2048) {
    return Failure(Error::kTooLarge);
  }
  std::unique_ptr<DibImage> bitmap = BitmapOf(view);
  if (bitmap == nullptr) return Failure(Error::kOutOfMemory);
  std::string reason;
  int systemError = 0;
  if (!files::SavePicture(*bitmap, path, {.quality = writing.quality}, reason, systemError)) {
    // Failure leaves systemError alone, so the number is added afterwards.
    FileResult failed = Failure(Error::kWriteFailed, reason.c_str());
    failed.systemError = systemError;
    return failed;
  }
  return {};
}

// The options and both output paths are checked before the run starts, so a bad specular extension
// is reported without doing the separation. The paths must not be null; SeparateFile sees to that.
FileSeparation SeparateFileChecked(const char* inputPath, const char* diffusePath,
                                   const char* specularPath, const Options& options,
                                   const WriteOptions& writing) {
  FileSeparation separation;
  if (const Error error = detail::CheckOptions(options); error != Error::kNone) {
    separation.file = Failure(error);
    return separation;
  }
  for (const char* output : {diffusePath, specularPath}) {
    if (const Error error = CheckOutput(output, writing); error != Error::kNone) {
      separation.file = OutputFailure(error, output);
      return separation;
    }
  }
  // The tools' own run: both outputs put in place together once both are
  // complete, the alpha plane and the colour profile in the diffuse one.
  const SeparationRequest request{.inputPath = inputPath,
                                  .diffusePath = diffusePath,
                                  .specularPath = specularPath,
                                  .percentile = options.percentile,
                                  .clusterThreshold = options.threshold,
                                  .threads = options.threads,
                                  .method = options.method};
  const files::FileRun run =
      files::SeparatePictureFile(request, writing.quality, PixelLimitOf(options), nullptr,
                                 writing.strip ? files::Metadata::kStripped : files::Metadata::kCarried);
  if (run.error != Error::kNone) {
    separation.file = Failure(run.error, run.reason.c_str());
    // run.read is the status of reading the input, so its number is taken only when that step
    // failed.
    if (!run.read.ok()) separation.file.systemError = run.read.systemError;
    return separation;
  }
  separation.clusterCount = run.outcome.clusterCount;
  separation.seconds = run.outcome.seconds;
  return separation;
}

}  // namespace

FileResult Read(const char* path, Image& image, const Options& options) noexcept {
  // Null extras make ReadChecked drop the alpha plane.
  return ReadGuarded(path, image, options, nullptr, false);
}

FileResult detail::ReadWithExtras(const char* path, Image& image, PictureExtras& extras,
                                  bool keepSixteenBits, const Options& options) noexcept {
  extras = {};
  const FileResult result = ReadGuarded(path, image, options, &extras, keepSixteenBits);
  // The planes may have arrived before the image copy failed, so they are dropped here: after a
  // failure both the image and the extras are empty.
  if (!result) extras = {};
  return result;
}

FileResult Write(const char* path, const ConstImageView& image,
                 const WriteOptions& writing) noexcept {
  // OutputFailure joins the path to a std::string, which must not be given null, so a missing path
  // is turned away here.
  if (path == nullptr) return Failure(Error::kWriteFailed, "no path");
  try {
    return WriteChecked(path, image, writing);
  } catch (const std::bad_alloc&) {
    return Failure(Error::kOutOfMemory);
  } catch (...) {
    return Failure(Error::kInternal);
  }
}

FileSeparation SeparateFile(const char* inputPath, const char* diffusePath,
                            const char* specularPath, const Options& options,
                            const WriteOptions& writing) noexcept {
  // Used only for failures: a completed call returns from inside the try block, and the handlers
  // fill this one and fall through to the last return.
  FileSeparation failed;
  if (inputPath == nullptr || diffusePath == nullptr || specularPath == nullptr) {
    failed.file = Failure(Error::kInternal, "a path is missing");
    return failed;
  }
  try {
    return SeparateFileChecked(inputPath, diffusePath, specularPath, options, writing);
  } catch (const std::bad_alloc&) {
    failed.file = Failure(Error::kOutOfMemory);
  } catch (...) {
    failed.file = Failure(Error::kInternal);
  }
  return failed;
}

FileResult OutputExtension(const char* inputPath, const char*& extension) noexcept {
  // Cleared before anything can fail, so the caller finds null after every failure.
  extension = nullptr;
  if (inputPath == nullptr) return Failure(Error::kReadFailed, "no path");
  try {
    formats::FormatStatus status;
    const std::optional<formats::Format> format = files::KnownOutputFormat(inputPath, status);
    if (!format) return ReadFailure(Error::kReadFailed, inputPath, status, {});
    extension = formats::FormatExtension(*format);
    return {};
  } catch (const std::bad_alloc&) {
    return Failure(Error::kOutOfMemory);
  } catch (...) {
    return Failure(Error::kInternal);
  }
}

}  // namespace highlights
