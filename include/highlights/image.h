// Pictures in memory: views of a caller's buffers, and images the library
// allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "highlights/error.h"
#include "highlights/export.h"

namespace highlights {

// The order in which a buffer stores the picture's rows.
enum class RowOrder : std::uint8_t {
  kTopDown,   // the top row first (NumPy, OpenCV, most decoders)
  kBottomUp,  // the bottom row first (BMP files, some graphics APIs)
};

// The order of the three samples of a colour pixel.
enum class ChannelOrder : std::uint8_t {
  kRgb,
  kBgr,  // OpenCV's order
};

// A picture of 8-bit samples in a buffer that the caller owns: `height`
// rows of `width` pixels of `channels` bytes (3 for colour, 1 for a grey
// layer such as the specular output). Bytes between the end of a row's
// pixels and the start of the next row are never read or written.
template <typename Byte>
struct BasicImageView {
  Byte* data = nullptr;    // the first row stored in memory
  std::size_t size = 0;    // bytes from `data` on that belong to the buffer
  std::int32_t width = 0;  // pixels per row
  std::int32_t height = 0;
  std::int32_t channels = 3;
  std::size_t rowStride = 0;  // bytes from one stored row to the next; 0: width x channels
  RowOrder rowOrder = RowOrder::kTopDown;
  ChannelOrder channelOrder = ChannelOrder::kRgb;  // colour views only

  // A writable view is also a read-only one.
  operator BasicImageView<const Byte>() const noexcept requires(!std::is_const_v<Byte>) {
    return {data, size, width, height, channels, rowStride, rowOrder, channelOrder};
  }
};

using ImageView = BasicImageView<std::uint8_t>;
using ConstImageView = BasicImageView<const std::uint8_t>;

// A picture the library allocated: rows top down, packed (the row stride is
// width x channels), colour samples in red, green, blue order. Move-only;
// a default-constructed image is empty.
class Image {
 public:
  Image() noexcept = default;
  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;

  // Replaces `image` with a zero-filled picture of the given size and 1 or
  // 3 channels. kInvalidImage for negative sizes or another channel count,
  // kTooLarge when its byte count does not fit memory sizes, kOutOfMemory
  // when it cannot be allocated; `image` is then empty.
  HIGHLIGHTS_API static Error Create(std::int32_t width, std::int32_t height, std::int32_t channels,
                                     Image& image) noexcept;

  std::int32_t width() const noexcept { return width_; }
  std::int32_t height() const noexcept { return height_; }
  std::int32_t channels() const noexcept { return channels_; }
  std::size_t rowStride() const noexcept {
    return static_cast<std::size_t>(width_) * static_cast<std::size_t>(channels_);
  }
  std::size_t size() const noexcept { return rowStride() * static_cast<std::size_t>(height_); }
  std::uint8_t* data() noexcept { return pixels_.get(); }
  const std::uint8_t* data() const noexcept { return pixels_.get(); }

  ImageView view() noexcept {
    return {pixels_.get(), size(), width_, height_, channels_, rowStride()};
  }
  ConstImageView view() const noexcept {
    return {pixels_.get(), size(), width_, height_, channels_, rowStride()};
  }

 private:
  std::unique_ptr<std::uint8_t[]> pixels_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t channels_ = 0;
};

}  // namespace highlights
