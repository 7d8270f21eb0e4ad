#include "highlights/image.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "common/limits.h"

namespace highlights {

Error Image::Create(std::int32_t width, std::int32_t height, std::int32_t channels, Image& image,
                    ChannelOrder channelOrder) noexcept {
  image = Image();
  if (width < 0 || height < 0 || (channels != 1 && channels != 3)) return Error::kInvalidImage;
  if (channelOrder != ChannelOrder::kRgb && channelOrder != ChannelOrder::kBgr) {
    return Error::kInvalidImage;
  }
  // The sizes Separate takes, so that every image made here can be separated.
  if (!PictureSizeSupported(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
    return Error::kTooLarge;
  }
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const auto c = static_cast<std::size_t>(channels);
  // An empty picture still gets a block, so that data() is never null.
  const std::size_t bytes = w * c * h;  // within 32 bits by the check above
  std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]());
  if (pixels == nullptr) return Error::kOutOfMemory;
  image.pixels_ = std::move(pixels);
  image.width_ = width;
  image.height_ = height;
  image.channels_ = channels;
  image.channelOrder_ = channelOrder;
  return Error::kNone;
}

}  // namespace highlights
