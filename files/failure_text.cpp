// The words for every failure, as the command line, the library and the
// Python module give them.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/limits.h"
#include "files/picture_files.h"

namespace highlights::files {

// The switch has no default case, so a compiler that warns about unhandled enumerators can point
// at a newly added error without words. A value outside the enumerators falls through to the last
// return, which keeps the result non-null.
const char* ErrorText(Error error) {
  switch (error) {
    case Error::kNone:
      return "no error";
    case Error::kInvalidImage:
      return "invalid image: it needs 3 channels, sizes not negative, a row stride that holds a "
             "row and a buffer that holds every row";
    case Error::kInvalidOutput:
      return "invalid output: the diffuse output needs 3 channels, the specular output 1, both "
             "the input's width and height, buffers that hold every row, and no overlap";
    case Error::kInvalidPercentile:
      return "the percentile must be a number from 0 to 1";
    case Error::kInvalidThreshold:
      return "the threshold must be a finite number greater than 0";
    case Error::kInvalidThreads:
      return "the thread count must not be negative";
    case Error::kInvalidMethod:
      return "unknown separation method";
    case Error::kTooLarge:
      return kTooLargeText;
    case Error::kOutOfMemory:
      return "not enough memory for the working buffers";
    case Error::kReadFailed:
      return "the file could not be read";
    case Error::kWriteFailed:
      return "the file could not be written";
    case Error::kInternal:
      return "internal error";
    case Error::kTooManyPixels:
      return "the picture file has more pixels than Options::maxPixels allows";
    case Error::kUnknownFormat:
      return "the path's extension names no format the library writes "
             "(.bmp .png .jpg .jpeg .tif .tiff .webp)";
    case Error::kInvalidQuality:
      return "the quality is not from 1 to 100";
  }
  return "unknown error";
}

// The tests run from the most specific to the general: a directory first, then the two errors
// whose detail needs words around it, then the rest. Either of those two with an empty detail
// falls through to the end.
std::string ReadFailureReason(const char* path, const formats::FormatStatus& status,
                              const PixelLimit& limit) {
  // Passing an error code picks the overload that reports failure instead of throwing. A path that
  // cannot be queried counts as no directory, and `status` then supplies the reason.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) return "is a directory";
  if (status.error == formats::FormatError::kTooLarge && !status.detail.empty()) {
    return status.detail + ": " + formats::FormatErrorMessage(status.error);  // "WxH: ..."
  }
  // `limit.name` is read without a null check, so a caller with no name to give must pass an empty
  // string.
  if (status.error == formats::FormatError::kTooManyPixels && !status.detail.empty()) {
    // "WxH is N pixels, more than the limit of M (--max-pixels)"
    return limit.name[0] == '\0' ? status.detail : status.detail + " (" + limit.name + ")";
  }
  // For these two errors the detail stands alone as the reason; any other error, or an empty
  // detail, gets the fuller Describe() text.
  const bool ownWords = status.error == formats::FormatError::kCannotOpen ||
                        status.error == formats::FormatError::kDamaged;
  return ownWords && !status.detail.empty() ? status.detail : status.Describe();
}

// The closing words are a promise about both outputs, so this fits only a failure that left
// neither in place, as with kWriteFailed in SeparatePictureFile.
std::string WriteFailureText(std::string_view path, std::string_view reason) {
  std::string text = "cannot write '";
  text.append(path).append("': ").append(reason).append("; neither output was replaced");
  return text;
}

}  // namespace highlights::files
