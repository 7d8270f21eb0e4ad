#include "image/formats/orientation.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "image/formats/exif_block.h"
#include "image/formats/picture_rows.h"

namespace highlights::formats::detail {
namespace {

// Where the shown pixel (x, y) is stored, for a stored picture of
// storedWidth x storedHeight. Orientations 5 to 8 swap the two sides.
struct StoredPosition {
  uint32_t x;
  uint32_t y;
};

StoredPosition StoredPixelOf(uint32_t orientation, uint32_t x, uint32_t y, uint32_t storedWidth,
                             uint32_t storedHeight) {
  const uint32_t lastColumn = storedWidth - 1;
  const uint32_t lastRow = storedHeight - 1;
  switch (orientation) {
    case 2:  // first row at the top, first column on the right: mirrored
      return {lastColumn - x, y};
    case 3:  // first row at the bottom, first column on the right: turned half round
      return {lastColumn - x, lastRow - y};
    case 4:  // first row at the bottom, first column on the left: upside down
      return {x, lastRow - y};
    case 5:  // first row on the left, first column at the top: transposed
      return {y, x};
    case 6:  // first row on the right, first column at the top: turned a quarter left
      return {y, lastRow - x};
    case 7:  // first row on the right, first column at the bottom
      return {lastColumn - y, lastRow - x};
    case 8:  // first row on the left, first column at the bottom: turned a quarter right
      return {lastColumn - y, x};
    default:
      return {x, y};
  }
}

}  // namespace

FormatStatus OrientUpright(DecodedImage& decoded, uint32_t orientation) {
  if (orientation < 2 || orientation > 8 || decoded.image == nullptr) return {};
  const DibImage& stored = *decoded.image;
  const uint32_t storedWidth = static_cast<uint32_t>(stored.header.biWidth);
  const uint32_t storedHeight = static_cast<uint32_t>(stored.header.biHeight);
  const bool swapsSides = orientation >= 5;
  const uint32_t width = swapsSides ? storedHeight : storedWidth;
  const uint32_t height = swapsSides ? storedWidth : storedHeight;

  std::unique_ptr<DibImage> upright = NewPicture(width, height);
  if (upright == nullptr) return Failure(FormatError::kNoMemory);
  const bool hasAlpha = !decoded.alpha.empty();
  std::vector<uint8_t> uprightAlpha(hasAlpha ? size_t{width} * height : 0);
  const size_t deepChannels = hasAlpha ? 4 : 3;
  const bool deep = !decoded.deep.empty();
  std::vector<uint16_t> uprightDeep(deep ? size_t{width} * height * deepChannels : 0);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* out = RowFromTop(*upright, y);
    for (uint32_t x = 0; x < width; ++x) {
      const StoredPosition from = StoredPixelOf(orientation, x, y, storedWidth, storedHeight);
      const uint8_t* in = RowFromTop(stored, from.y) + size_t{from.x} * 3;
      out[3 * x] = in[0];
      out[3 * x + 1] = in[1];
      out[3 * x + 2] = in[2];
      if (hasAlpha) {
        uprightAlpha[size_t{y} * width + x] = decoded.alpha[size_t{from.y} * storedWidth + from.x];
      }
      if (deep) {
        const uint16_t* wide =
            decoded.deep.data() + (size_t{from.y} * storedWidth + from.x) * deepChannels;
        std::copy(wide, wide + deepChannels,
                  uprightDeep.data() + (size_t{y} * width + x) * deepChannels);
      }
    }
  }
  decoded.image = std::move(upright);
  decoded.alpha = std::move(uprightAlpha);
  decoded.deep = std::move(uprightDeep);
  return {};
}

FormatStatus OrientByExif(DecodedImage& decoded) {
  if (decoded.exif.empty()) return {};
  const uint32_t orientation = ExifOrientation(decoded.exif);
  if (orientation < 1 || orientation > 8) AddNote(decoded, Note::kOrientationIgnored);
  return OrientUpright(decoded, orientation);
}

}  // namespace highlights::formats::detail
