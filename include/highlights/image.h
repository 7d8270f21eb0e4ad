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
//
// A packed buffer, rows one after the other, top row first, is described
// by Packed(data, width, height, channels); any other layout names every
// field, so that a buffer's size cannot be taken for its width:
//
//   auto packed = highlights::ConstImageView::Packed(pixels, 64, 48, 3);
//   highlights::ConstImageView flipped(pixels, bytes, 64, 48, 3, stride,
//                                      highlights::RowOrder::kBottomUp);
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

  // An empty view: no data, no pixels.
  constexpr BasicImageView() noexcept = default;

  constexpr BasicImageView(Byte* data_, std::size_t size_, std::int32_t width_,
                           std::int32_t height_, std::int32_t channels_, std::size_t rowStride_,
                           RowOrder rowOrder_ = RowOrder::kTopDown,
                           ChannelOrder channelOrder_ = ChannelOrder::kRgb) noexcept
      : data(data_),
        size(size_),
        width(width_),
        height(height_),
        channels(channels_),
        rowStride(rowStride_),
        rowOrder(rowOrder_),
        channelOrder(channelOrder_) {}

  // `height` rows of `width` pixels of `channels` bytes, one row right after
  // the other, top row first: a buffer of width x height x channels bytes.
  // (Negative sizes and channel counts other than 1 and 3 give a view that
  // the functions refuse.)
  static constexpr BasicImageView Packed(Byte* data_, std::int32_t width_, std::int32_t height_,
                                         std::int32_t channels_ = 3,
                                         ChannelOrder channelOrder_ = ChannelOrder::kRgb) noexcept {
    const bool counted = width_ >= 0 && height_ >= 0 && (channels_ == 1 || channels_ == 3);
    const std::size_t bytes = counted ? static_cast<std::size_t>(width_) *
                                            static_cast<std::size_t>(height_) *
                                            static_cast<std::size_t>(channels_)
                                      : 0;
    return {data_, bytes, width_, height_, channels_, 0, RowOrder::kTopDown, channelOrder_};
  }

  // A writable view is also a read-only one.
  operator BasicImageView<const Byte>() const noexcept requires(!std::is_const_v<Byte>) {
    return {data, size, width, height, channels, rowStride, rowOrder, channelOrder};
  }
};

using ImageView = BasicImageView<std::uint8_t>;
using ConstImageView = BasicImageView<const std::uint8_t>;

// A picture the library allocated: rows top down, packed (the row stride is
// width x channels), colour samples in the order channelOrder() says (red,
// green, blue unless it was made otherwise). Move-only; a
// default-constructed image is empty.
class Image {
 public:
  Image() noexcept = default;
  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;

  // Replaces `image` with a zero-filled picture of the given size, 1 or 3
  // channels, and channel order. kInvalidImage for negative sizes or
  // another channel count, kTooLarge for a size Separate refuses (wider or
  // taller than 65535 pixels, or 3 x width x height beyond 32 bits),
  // kOutOfMemory when it cannot be allocated; `image` is then empty.
  HIGHLIGHTS_API static Error Create(std::int32_t width, std::int32_t height, std::int32_t channels,
                                     Image& image,
                                     ChannelOrder channelOrder = ChannelOrder::kRgb) noexcept;

  std::int32_t width() const noexcept { return width_; }
  std::int32_t height() const noexcept { return height_; }
  std::int32_t channels() const noexcept { return channels_; }
  ChannelOrder channelOrder() const noexcept { return channelOrder_; }
  std::size_t rowStride() const noexcept {
    return static_cast<std::size_t>(width_) * static_cast<std::size_t>(channels_);
  }
  std::size_t size() const noexcept { return rowStride() * static_cast<std::size_t>(height_); }
  std::uint8_t* data() noexcept { return pixels_.get(); }
  const std::uint8_t* data() const noexcept { return pixels_.get(); }

  ImageView view() noexcept {
    return {pixels_.get(), size(), width_, height_, channels_, rowStride(), RowOrder::kTopDown,
            channelOrder_};
  }
  ConstImageView view() const noexcept {
    return {pixels_.get(), size(), width_, height_, channels_, rowStride(), RowOrder::kTopDown,
            channelOrder_};
  }

 private:
  std::unique_ptr<std::uint8_t[]> pixels_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t channels_ = 0;
  ChannelOrder channelOrder_ = ChannelOrder::kRgb;
};

}  // namespace highlights
