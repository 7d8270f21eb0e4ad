/*
 * Allocates an image's pixel block, checking the size first and filling in the fields only once
 * the allocation has succeeded, so any failure leaves the image empty.
 */
#include "highlights/image.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace highlights {

Error Image::Create(std::int32_t width, std::int32_t height, std::int32_t channels,
                    Image& image) noexcept {
  image = Image();
  if (width < 0 || height < 0 || (channels != 1 && channels != 3)) return Error::kInvalidImage;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const auto c = static_cast<std::size_t>(channels);
  // Dividing the limit by h tests the byte count without forming the full product, which could
  // wrap; h = 0 is kept out as a divisor.
  if (h != 0 && w * c > PTRDIFF_MAX / h) return Error::kTooLarge;
  // An empty picture still gets a block, so that data() is never null.
  const std::size_t bytes = w * c * h;
  std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]());
  if (pixels == nullptr) return Error::kOutOfMemory;
  image.pixels_ = std::move(pixels);
  image.width_ = width;
  image.height_ = height;
  image.channels_ = channels;
  return Error::kNone;
}

}  // namespace highlights
