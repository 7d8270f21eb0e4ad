/*
 * Converts between the codecs' sample rows and a 24-bit bitmap whose rows lie bottom first in
 * blue, green, red order. A reader gets its bitmap from NewPicture, then fills colour, alpha and
 * 16-bit planes row by row. A writer first has ViewForWriting check and describe the bitmap, then
 * pulls rows through StoredRow or one of the row functions it picks from. The view borrows the
 * image and the settings' buffers, so these must outlive it.
 */
#include "image/formats/picture_rows.h"

#include <algorithm>
#include <cstring>

namespace highlights::formats::detail {

std::unique_ptr<DibImage> NewPicture(uint32_t width, uint32_t height) {
  // Checked before the casts below, which turn the unsigned sides into the header's signed ones.
  if (!PictureSizeAccepted(width, height)) return nullptr;
  auto image = std::make_unique<DibImage>(kFileTypeBmp);
  if (image->Create(static_cast<int32_t>(width), static_cast<int32_t>(height), 24) == nullptr) {
    return nullptr;
  }
  return image;
}

std::unique_ptr<DibImage> NewPicture(uint32_t width, uint32_t height,
                                     std::unique_ptr<DibImage> reusable) {
  // Each condition guards something decoders rely on when writing through RowFromTop. Comparing
  // biHeight with the positive height also turns away a bitmap with a negative one. The stride is
  // the row rounded up to 4 bytes: a width of 5 gives 15 bytes, stored as 16.
  if (reusable == nullptr || reusable->pixels == nullptr || reusable->blockOwner != nullptr ||
      reusable->header.biBitCount != 24 || reusable->header.biCompression != BI_RGB ||
      reusable->header.biWidth != static_cast<int64_t>(width) ||
      reusable->header.biHeight != static_cast<int64_t>(height) ||
      reusable->rowStride != (3 * width + 3) / 4 * 4 ||
      reusable->pixels != reusable->dib + kInfoHeaderSize || reusable->Palette() != nullptr) {
    reusable.reset();  // released before the new one is made
    return NewPicture(width, height);
  }
  const size_t rowBytes = 3 * size_t{width};
  // A decoder writes only the 3 * width pixel bytes, so old padding would otherwise survive.
  // Storage order is enough here, since every row gets the same treatment.
  for (uint32_t y = 0; y < height; ++y) {
    std::memset(reusable->pixels + size_t{y} * reusable->rowStride + rowBytes, 0,
                reusable->rowStride - rowBytes);
  }
  return reusable;
}

// `alphaRow` is touched only with `hasAlpha`, so callers may pass null without it.
void StoreRgbRow(const uint8_t* rgb, bool hasAlpha, uint32_t width, uint8_t* bgrRow,
                 uint8_t* alphaRow) {
  const uint32_t step = hasAlpha ? 4 : 3;
  for (uint32_t x = 0; x < width; ++x, rgb += step, bgrRow += 3) {
    bgrRow[0] = rgb[2];
    bgrRow[1] = rgb[1];
    bgrRow[2] = rgb[0];
    if (hasAlpha) alphaRow[x] = rgb[3];
  }
}

void StoreRgb16Row(const uint16_t* rgba, bool hasAlpha, uint32_t width, uint8_t* bgrRow,
                   uint8_t* alphaRow) {
  // The source has four samples a pixel even without alpha, hence the fixed step. Rounding takes
  // 128 to 0, 129 to 1 and 65535 to 255.
  for (uint32_t x = 0; x < width; ++x, rgba += 4, bgrRow += 3) {
    bgrRow[0] = RoundSixteenToEight(rgba[2]);
    bgrRow[1] = RoundSixteenToEight(rgba[1]);
    bgrRow[2] = RoundSixteenToEight(rgba[0]);
    if (hasAlpha) alphaRow[x] = RoundSixteenToEight(rgba[3]);
  }
}

void ReserveAlpha(DecodedImage& decoded, uint32_t width, uint32_t height) {
  decoded.alpha.clear();
  decoded.alpha.reserve(size_t{width} * height);
}

uint8_t* AlphaRow(DecodedImage& decoded, uint32_t width, uint32_t topRow) {
  const size_t end = (size_t{topRow} + 1) * width;
  // Grows but never shrinks, so rows may be asked for again. Within the reserved size the resize
  // does not move the plane, and earlier row pointers stay valid. For width 4 and row 2 the plane
  // grows to 12 bytes and the row starts at 8.
  if (decoded.alpha.size() < end) decoded.alpha.resize(end);
  return decoded.alpha.data() + size_t{topRow} * width;
}

void ReserveDeep(DecodedImage& decoded, uint32_t width, uint32_t height, uint32_t channels) {
  decoded.deep.clear();
  decoded.deep.reserve(size_t{width} * height * channels);
}

uint16_t* DeepRow(DecodedImage& decoded, uint32_t width, uint32_t channels, uint32_t topRow) {
  // Counted in samples, not bytes: width 4 with 3 channels gives 12 a row, so row 2 starts at
  // sample 24.
  const size_t rowSamples = size_t{width} * channels;
  const size_t end = (size_t{topRow} + 1) * rowSamples;
  if (decoded.deep.size() < end) decoded.deep.resize(end);
  return decoded.deep.data() + size_t{topRow} * rowSamples;
}

void AddNote(DecodedImage& decoded, Note note) {
  if (!decoded.HasNote(note)) decoded.notes.push_back(note);
}

FormatStatus ViewForWriting(DibImage& image, const EncodeSettings& settings, PictureView& view) {
  const BITMAPINFOHEADER& h = image.header;
  // A height of 0 or less is refused because RowFromTop counts back from a positive height.
  if (image.pixels == nullptr || h.biWidth <= 0 || h.biHeight <= 0) {
    return Failure(FormatError::kBadEncodeInput, "the image has no pixels");
  }
  if (h.biBitCount != 24 && h.biBitCount != 8) {
    return Failure(FormatError::kBadEncodeInput, "only 24-bit and grey 8-bit images are written");
  }
  view.image = &image;
  view.width = static_cast<uint32_t>(h.biWidth);
  view.height = static_cast<uint32_t>(h.biHeight);
  view.grey = h.biBitCount == 8;
  // Out-of-range settings are pulled to the nearest limit rather than refused: quality 0 becomes
  // 1. Level -1 survives, as the PNG writer reads it as its default.
  view.quality = std::clamp(settings.quality, 1, 100);
  view.pngLevel = std::clamp(settings.pngLevel, -1, 9);
  view.threads = std::max(settings.threads, 0);
  view.iccProfile = settings.iccProfile;
  view.exif = settings.exif;
  view.xmp = settings.xmp;
  if (!settings.alpha.empty()) {
    // Checked for grey images too, although their alpha is then dropped.
    if (settings.alpha.size() != size_t{view.width} * view.height) {
      return Failure(FormatError::kBadEncodeInput, "the alpha plane does not match the image");
    }
    if (!view.grey) view.alpha = settings.alpha;  // alpha belongs to the colour picture only
  }
  if (view.grey) {
    const RGBQUAD* palette = image.Palette();
    const uint32_t entries = std::min<uint32_t>(h.biClrUsed, 256);
    // A shorter palette never counts as identity, so its rows go through `levels`, where a new
    // view holds 0 for indices past the palette.
    view.identityLevels = entries == 256;
    for (uint32_t i = 0; i < entries; ++i) {
      const RGBQUAD& entry = palette[i];
      if (entry.rgbRed != entry.rgbGreen || entry.rgbGreen != entry.rgbBlue) {
        return Failure(FormatError::kBadEncodeInput, "an 8-bit image is written only when grey");
      }
      view.levels[i] = entry.rgbGreen;
      view.identityLevels = view.identityLevels && entry.rgbGreen == i;
    }
  }
  return {};
}

void GreyRow(const PictureView& view, uint32_t topRow, uint8_t* out) {
  const uint8_t* row = view.Row(topRow);
  if (view.identityLevels) {
    std::memcpy(out, row, view.width);
    return;
  }
  for (uint32_t x = 0; x < view.width; ++x) out[x] = view.levels[row[x]];
}

void RgbRow(const PictureView& view, uint32_t topRow, uint8_t* out) {
  const uint8_t* row = view.Row(topRow);
  for (uint32_t x = 0; x < view.width; ++x, row += 3, out += 3) {
    out[0] = row[2];
    out[1] = row[1];
    out[2] = row[0];
  }
}

void RgbaRow(const PictureView& view, uint32_t topRow, uint8_t* out) {
  const uint8_t* row = view.Row(topRow);
  // The alpha plane is stored top row first, unlike the bitmap, so it is indexed by `topRow`
  // directly. The view must have alpha.
  const uint8_t* alpha = view.alpha.data() + size_t{topRow} * view.width;
  for (uint32_t x = 0; x < view.width; ++x, row += 3, out += 4) {
    out[0] = row[2];
    out[1] = row[1];
    out[2] = row[0];
    out[3] = alpha[x];
  }
}

uint32_t StoredChannels(const PictureView& view) {
  return view.grey ? 1 : !view.alpha.empty() ? 4 : 3;
}

// The choice must match StoredChannels, from which callers size `out`: grey first, then alpha,
// then plain colour.
void StoredRow(const PictureView& view, uint32_t topRow, uint8_t* out) {
  if (view.grey) {
    GreyRow(view, topRow, out);
  } else if (!view.alpha.empty()) {
    RgbaRow(view, topRow, out);
  } else {
    RgbRow(view, topRow, out);
  }
}

std::string WriteFailureReason(int savedErrno) {
  // An errno of 0 means the system gave no reason, and strerror would then describe no error at
  // all.
  return savedErrno != 0 ? std::strerror(savedErrno) : "the write came up short";
}

}  // namespace highlights::formats::detail
