/*
 * Decides whether a caller's view describes memory that can be walked row by row, and turns a good
 * view into pointers and steps. ViewProblem has to come first: SpanOf and RowsOf do their
 * arithmetic unchecked and rely on the limits it has tested. A stride of 0 stands for packed rows,
 * which StrideOf resolves for the other functions here. Nothing is allocated or kept between
 * calls.
 */
#include "library/image_views.h"

#include <cstdint>
#include <cstring>
#include <functional>

namespace highlights::detail {

namespace {

// Negative sizes would turn into huge values here, so their sign must be checked before.
std::size_t RowBytes(const highlights::ConstImageView& view) {
  return static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.channels);
}

std::size_t StrideOf(const highlights::ConstImageView& view) {
  return view.rowStride != 0 ? view.rowStride : RowBytes(view);
}

// An enum can hold a value outside its named ones, for example after a cast from an integer, so
// each order is compared with the known values.
bool KnownOrders(const highlights::ConstImageView& view) {
  const bool rows = view.rowOrder == highlights::RowOrder::kTopDown ||
                    view.rowOrder == highlights::RowOrder::kBottomUp;
  const bool channels = view.channelOrder == highlights::ChannelOrder::kRgb ||
                        view.channelOrder == highlights::ChannelOrder::kBgr;
  return rows && channels;
}

// The checks in the order they are made, and their words for each role.
enum Check { kNoData, kNegativeSize, kChannels, kUnknownOrder, kShortStride, kShortBuffer,
             kOtherSize, kCheckCount };

// The first index is the value of ViewRole and the second that of Check, so the table must keep
// the order of both enums.
constexpr const char* kProblems[4][kCheckCount] = {
    {"the input has no data", "the input's width or height is negative",
     "the input must have 3 channels", "the input's row or channel order is unknown",
     "the input's stride is shorter than a row", "the input's buffer is shorter than its rows",
     "the input is not of its own size"},
    {"the diffuse view has no data", "the diffuse view's width or height is negative",
     "the diffuse view must have 3 channels", "the diffuse view's row or channel order is unknown",
     "the diffuse view's stride is shorter than a row",
     "the diffuse view's buffer is shorter than its rows",
     "the diffuse view's width and height are not the input's"},
    {"the specular view has no data", "the specular view's width or height is negative",
     "the specular view must have 1 channel",
     "the specular view's row or channel order is unknown",
     "the specular view's stride is shorter than a row",
     "the specular view's buffer is shorter than its rows",
     "the specular view's width and height are not the input's"},
    {"the picture has no data", "the picture's width or height is negative",
     "the picture must have 1 or 3 channels", "the picture's row or channel order is unknown",
     "the picture's stride is shorter than a row", "the picture's buffer is shorter than its rows",
     "the picture is not of its own size"},
};

}  // namespace

const char* ViewProblem(const highlights::ConstImageView& view, std::int32_t channels,
                        ViewRole role) {
  const auto& words = kProblems[static_cast<int>(role)];
  if (view.width < 0 || view.height < 0) return words[kNegativeSize];
  if (view.channels != channels) return words[kChannels];
  if (!KnownOrders(view)) return words[kUnknownOrder];
  // An empty picture passes before its data, stride and size are looked at. Below this line height
  // - 1 is not negative.
  if (view.width == 0 || view.height == 0) return nullptr;
  if (view.data == nullptr) return words[kNoData];
  const std::size_t rowBytes = RowBytes(view);
  const std::size_t stride = StrideOf(view);
  if (stride < rowBytes) return words[kShortStride];
  // (height - 1) x stride + rowBytes <= size, in a form that cannot wrap.
  if (stride > PTRDIFF_MAX || view.size < rowBytes) return words[kShortBuffer];
  const std::size_t rowStarts = view.size - rowBytes;  // room for the starts of later rows
  // Three rows of 10 bytes with stride 12 need 2 * 12 + 10 = 34 bytes. A size of 34 leaves 24, and
  // 24 / 12 = 2 passes; a size of 33 leaves 23, and 23 / 12 = 1 is too short. The stride is not 0
  // here, as it holds at least one row.
  if (static_cast<std::size_t>(view.height - 1) > rowStarts / stride) return words[kShortBuffer];
  return nullptr;
}

const char* OtherSizeProblem(ViewRole role) {
  return kProblems[static_cast<int>(role)][kOtherSize];
}

const char* OverlapProblem() { return "the diffuse and specular views share bytes"; }

bool ValidView(const highlights::ConstImageView& view, std::int32_t channels) {
  return ViewProblem(view, channels, ViewRole::kPicture) == nullptr;
}

ViewSpan SpanOf(const highlights::ConstImageView& view) {
  if (view.width == 0 || view.height == 0) return {};
  // Padding after the last row is left out, but padding between rows counts, so two views lying in
  // each other's gaps are taken to overlap.
  return {view.data, static_cast<std::size_t>(view.height - 1) * StrideOf(view) + RowBytes(view)};
}

bool Overlap(const ViewSpan& a, const ViewSpan& b) {
  if (a.extent == 0 || b.extent == 0) return false;
  // Pointers into different buffers are ordered only through std::less.
  const std::less<const std::uint8_t*> before;
  // The ends are exclusive: bytes 0 to 9 and 10 to 19 touch without overlapping.
  return before(a.begin, b.begin + b.extent) && before(b.begin, a.begin + a.extent);
}

PictureRowsOf<const std::uint8_t> RowsOf(const highlights::ConstImageView& view) {
  // The stride fits the signed type because ViewProblem refuses one above PTRDIFF_MAX.
  const auto stride = static_cast<std::ptrdiff_t>(StrideOf(view));
  if (view.rowOrder == highlights::RowOrder::kTopDown) return {view.data, stride};
  // The top row is stored last: with height 3 and stride 12 it starts at data + 24, and the step
  // is -12.
  return {view.data + static_cast<std::ptrdiff_t>(view.height - 1) * stride, -stride};
}

PictureRowsOf<std::uint8_t> RowsOf(const highlights::ImageView& view) {
  const PictureRowsOf<const std::uint8_t> rows = RowsOf(highlights::ConstImageView(view));
  // The view's own data is writable; only the common code path went const.
  return {const_cast<std::uint8_t*>(rows.top), rows.step};
}

// The two rows must not overlap: memcpy forbids it, and the swap writes to[i] before it reads
// from[i]. With the swap, bytes must be a multiple of 3.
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
