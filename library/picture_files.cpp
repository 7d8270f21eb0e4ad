#include "library/picture_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "image/dib_image.h"

namespace highlights_internal {

namespace {

void CopyText(char (&destination)[256], const char* text) {
  std::snprintf(destination, sizeof destination, "%s", text);
}

}  // namespace

void DescribeLoadFailure(const char* path, const char* decoderReason, char (&reason)[256]) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    CopyText(reason, "is a directory");
  } else if (decoderReason[0] != '\0') {
    CopyText(reason, decoderReason);
  } else if (std::FILE* file = std::fopen(path, "rb"); file == nullptr) {
    CopyText(reason, std::strerror(errno));
  } else {
    std::fclose(file);
    CopyText(reason, "cannot read the file");
  }
}

std::unique_ptr<DibImage> LoadPicture(const char* path, char (&reason)[256]) {
  std::unique_ptr<DibImage> image(new (std::nothrow) DibImage(path, kFileTypeBmp));
  if (image == nullptr) {
    CopyText(reason, "not enough memory");
    return nullptr;
  }
  if (image->pixels != nullptr) return image;
  DescribeLoadFailure(path, image->lastError, reason);
  return nullptr;
}

bool SavePicture(DibImage& image, const char* path, char (&reason)[256]) {
  errno = 0;
  if (image.Save(path, kFileTypeBmp)) return true;
  if (image.lastError[0] != '\0') {
    CopyText(reason, image.lastError);
  } else {
    CopyText(reason, errno != 0 ? std::strerror(errno) : "cannot create the file");
  }
  return false;
}

}  // namespace highlights_internal
