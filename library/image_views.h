// Checks of the caller's views, and where their rows lie.
#pragma once

#include <cstddef>
#include <cstdint>

#include "highlights/image.h"

namespace highlights::detail {

// The bytes a view covers, from the first byte of its first stored row to
// the end of the pixels of its last: [begin, begin + extent).
struct ViewSpan {
  const std::uint8_t* begin = nullptr;
  std::size_t extent = 0;
};

// The rows of a view in picture order: the top row and the signed step in
// bytes to the row below it.
template <typename Byte>
struct PictureRowsOf {
  Byte* top = nullptr;
  std::ptrdiff_t step = 0;
};

// The part a view plays, for the words of what is wrong with it.
enum class ViewRole { kInput, kDiffuse, kSpecular, kPicture };

// What is wrong with `view` as a view of `channels`-byte pixels playing
// `role`, in words ("the input's stride is shorter than a row"); null when
// it is well formed: known orders, sizes not negative, a stride that holds
// a row, and a buffer that holds every row (an empty picture needs no
// buffer). The words are static text.
const char* ViewProblem(const highlights::ConstImageView& view, std::int32_t channels,
                        ViewRole role);

// The words for an output view of another size than the input's, and for
// outputs that share bytes.
const char* OtherSizeProblem(ViewRole role);
const char* OverlapProblem();

// Whether `view` is well formed (ViewProblem finds nothing).
bool ValidView(const highlights::ConstImageView& view, std::int32_t channels);

// The span of a valid view; empty for an empty picture.
ViewSpan SpanOf(const highlights::ConstImageView& view);

// Whether two spans share a byte.
bool Overlap(const ViewSpan& a, const ViewSpan& b);

// The rows of a valid, non-empty view.
PictureRowsOf<const std::uint8_t> RowsOf(const highlights::ConstImageView& view);
PictureRowsOf<std::uint8_t> RowsOf(const highlights::ImageView& view);

// Copies a row of `bytes` samples; with `swapOuter`, the first and last of
// every three change places (RGB to BGR and back).
void CopyRowSamples(const std::uint8_t* from, std::uint8_t* to, std::size_t bytes, bool swapOuter);

}  // namespace highlights::detail
