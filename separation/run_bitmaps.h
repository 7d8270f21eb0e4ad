// The bitmaps of a run: the input widened to the 24-bit rows the passes
// take, the check that lets its block take the diffuse output, and the
// clearing of the outputs' rows.
#pragma once

#include <cstddef>
#include <memory>

namespace highlights {
class DibImage;
class SeparationPass;
}  // namespace highlights

namespace highlights::detail {

// The separation works on 24-bit rows: palette images become the colours
// their palettes give them, and any other bit count a black picture.
bool MakeTwentyFourBit(std::unique_ptr<DibImage>& image);

// Whether a bitmap's block is laid out exactly as that of a new 24-bit
// bitmap of its size (RawImageToDib's): the same 40-byte header, stored
// as such at the start of the block, no palette, the rows right after it.
// Such a block can take the diffuse output in place of a new one: the pass
// writes every pixel and the run sets the row padding to 0, so the file
// saved from it is the same, byte for byte, and the system maps no new
// memory for it.
bool LaidOutAsNewTwentyFourBit(const DibImage& image);

// Sets every byte of the rows to 0, padding included, which also maps
// their pages before the pass writes them: on the pass's threads when there
// is a pass.
void ClearRows(DibImage& image, SeparationPass* pass);

// Sets the padding at the end of every row to 0.
void ClearRowPadding(DibImage& image, size_t rowBytes);

}  // namespace highlights::detail
