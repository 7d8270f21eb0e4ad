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

std::unique_ptr<DibImage> LoadPicture(const char* path, char (&reason)[256]) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    CopyText(reason, "is a directory");
    return nullptr;
  }
  errno = 0;
  std::unique_ptr<DibImage> image(new (std::nothrow) DibImage(path, kFileTypeBmp));
  if (image == nullptr) {
    CopyText(reason, "not enough memory");
    return nullptr;
  }
  if (image->pixels != nullptr) return image;
  // The decoder's reason when it read something, else the system's.
  if (image->lastError[0] != '\0') {
    CopyText(reason, image->lastError);
  } else {
    CopyText(reason, errno != 0 ? std::strerror(errno) : "cannot read the file");
  }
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
