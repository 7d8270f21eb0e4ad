// DibImageBMP: the BMP file codec of DibImage.
//
// Reached through DibImage's file-type dispatch, which runs it on a temporary
// that borrows (Encode) or takes over (Decode) the caller's bitmap. It adds no
// state of its own.
#pragma once

#include <cstdio>

#include "image/dib_image.h"

class DibImageBMP : public DibImage {
 public:
  explicit DibImageBMP(int32_t type = kFileTypeBmp) : DibImage(type) {}

  // Writes a 14-byte file header and the bitmap block at the stream's
  // position. False, with the reason in lastError, when nothing or not all of
  // it could be written.
  bool Encode(std::FILE* file);

  // Replaces the image with the bitmap read from the stream's position. False,
  // with the reason in lastError, when the data is not a readable BMP.
  bool Decode(std::FILE* file);
};
