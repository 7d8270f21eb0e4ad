#include "library/image_views.h"

#include <cstdint>
#include <cstring>
#include <functional>

namespace highlights::detail {

namespace {

std::size_t RowBytes(const highlights::ConstImageView& view) {
  return static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.channels);
}

std::size_t StrideOf(const highlights::ConstImageView& view) {
  return view.rowStride != 0 ? view.rowStride : RowBytes(view);
}

bool KnownOrders(const highlights::ConstImageView& view) {
  const bool rows = view.rowOrder == highlights::RowOrder::kTopDown ||
                    view.rowOrder == highlights::RowOrder::kBottomUp;
  const bool channels = view.channelOrder == highlights::ChannelOrder::kRgb ||
                        view.channelOrder == highlights::ChannelOrder::kBgr;
  return rows && channels;
}

}  // namespace

bool ValidView(const highlights::ConstImageView& view, std::int32_t channels) {
  if (view.channels != channels || view.width < 0 || view.height < 0 || !KnownOrders(view)) {
    return false;
  }
  if (view.width == 0 || view.height == 0) return true;
  const std::size_t rowBytes = RowBytes(view);
  const std::size_t stride = StrideOf(view);
  if (view.data == nullptr || stride < rowBytes || stride > PTRDIFF_MAX) return false;
  // (height - 1) x stride + rowBytes <= size, in a form that cannot wrap.
  if (view.size < rowBytes) return false;
  const std::size_t rowStarts = view.size - rowBytes;  // room for the starts of later rows
  return static_cast<std::size_t>(view.height - 1) <= rowStarts / stride;
}

ViewSpan SpanOf(const highlights::ConstImageView& view) {
  if (view.width == 0 || view.height == 0) return {};
  return {view.data, static_cast<std::size_t>(view.height - 1) * StrideOf(view) + RowBytes(view)};
}

bool Overlap(const ViewSpan& a, const ViewSpan& b) {
  if (a.extent == 0 || b.extent == 0) return false;
  // Pointers into different buffers are ordered only through std::less.
  const std::less<const std::uint8_t*> before;
  return before(a.begin, b.begin + b.extent) && before(b.begin, a.begin + a.extent);
}

PictureRowsOf<const std::uint8_t> RowsOf(const highlights::ConstImageView& view) {
  const auto stride = static_cast<std::ptrdiff_t>(StrideOf(view));
  if (view.rowOrder == highlights::RowOrder::kTopDown) return {view.data, stride};
  return {view.data + static_cast<std::ptrdiff_t>(view.height - 1) * stride, -stride};
}

PictureRowsOf<std::uint8_t> RowsOf(const highlights::ImageView& view) {
  const PictureRowsOf<const std::uint8_t> rows = RowsOf(highlights::ConstImageView(view));
  // The view's own data is writable; only the common code path went const.
  return {const_cast<std::uint8_t*>(rows.top), rows.step};
}

void CopyRowSamples(const std::uint8_t* from, std::uint8_t* to, std::size_t bytes, bool swapOuter) {
  if (!swapOuter) {
    std::memcpy(to, from, bytes);
    return;
  }
  for (std::size_t i = 0; i < bytes; i += 3) {
    to[i] = from[i + 2];
    to[i + 1] = from[i + 1];
    to[i + 2] = from[i];
  }
}

}  // namespace highlights::detail
