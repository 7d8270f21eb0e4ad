// Decodes arbitrary bytes as a BMP file. Whatever fails must leave an empty
// image and a reason; whatever decodes must survive being written and read
// back: the same size, bit count, palette and rows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/memory_bmp.h"
#include "image/dib_image.h"

using namespace highlights;

namespace {

// Images above this size are decoded but not written back, which would hold
// them in memory twice more. Stored rows cannot get there from a small input
// (the decoder refuses data shorter than its rows), but an RLE stream of a
// few bytes may describe a large, mostly blank picture.
constexpr uint32_t kMaxRoundTripBytes = 16u << 20;

bool SameBytes(const void* a, const void* b, size_t count) {
  return count == 0 || std::memcmp(a, b, count) == 0;
}

void RequireRoundTrip(DibImage& image) {
  const std::vector<uint8_t> written = EncodeToMemory(image);
  Require(written.size() == 14u + image.DibSize(), "the written file has the wrong size");
  DibImage again(kFileTypeBmp);
  Require(DecodeFromMemory(written.data(), written.size(), again),
          "the written file does not decode");

  Require(again.header.biWidth == image.header.biWidth, "width changed");
  Require(again.header.biHeight == image.header.biHeight, "height changed");
  Require(again.header.biBitCount == image.header.biBitCount, "bit count changed");
  Require(again.header.biClrUsed == image.header.biClrUsed, "palette size changed");
  Require(SameBytes(again.Palette(), image.Palette(), image.PaletteBytes()), "palette changed");
  Require(again.header.biSizeImage == image.header.biSizeImage, "row bytes changed");
  Require(SameBytes(again.pixels, image.pixels, image.header.biSizeImage), "rows changed");
}

}  // namespace

// A few header bytes may describe a run-length encoded picture of up to
// 4 GB, which is valid and gets a blank bitmap of that size. Under the
// address sanitizer such blocks are slow to make and free, and they would
// crowd out everything else; refusing allocations above 256 MB instead
// (the decoder then fails with its out-of-memory message, a path worth
// fuzzing too) keeps the fuzzer on the parsing.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // nothing to decode, so no reason either
  DibImage image(kFileTypeBmp);
  const bool decoded = DecodeFromMemory(data, size, image);
  if (!decoded) {
    Require(image.dib == nullptr && image.pixels == nullptr, "a failed decode left a bitmap");
    Require(image.lastError[0] != '\0', "a failed decode gave no reason");
    return 0;
  }
  Require(image.pixels != nullptr, "a decode succeeded without a bitmap");
  if (image.DibSize() <= kMaxRoundTripBytes) RequireRoundTrip(image);
  return 0;
}
