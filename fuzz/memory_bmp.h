// What the fuzz targets share: failing loudly, and BMP files held in memory
// instead of on disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image/dib_image.h"

// Stops the run with a crash the fuzzer reports, naming what went wrong.
inline void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Decodes `size` bytes as a BMP file into `image` through the file-type
// dispatch; false when they do not decode (or there are none).
inline bool DecodeFromMemory(const uint8_t* data, size_t size, highlights::DibImage& image) {
  if (size == 0) return false;  // a memory stream needs at least one byte
  std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  Require(in != nullptr, "no memory stream");
  const bool decoded = image.Decode(in, highlights::kFileTypeBmp);
  std::fclose(in);
  return decoded;
}

// The BMP file that Encode writes for `image`; every image it is given must
// encode.
inline std::vector<uint8_t> EncodeToMemory(highlights::DibImage& image) {
  char* bytes = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&bytes, &size);
  Require(out != nullptr, "no memory stream");
  const bool encoded = image.Encode(out, highlights::kFileTypeBmp);
  Require(std::fclose(out) == 0 && encoded, "an image could not be encoded");
  std::vector<uint8_t> file(bytes, bytes + size);
  std::free(bytes);
  return file;
}
