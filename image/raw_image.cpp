#include "image/raw_image.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "image/dib_image.h"

namespace {

// The conversions transpose between the bitmap's rows and the record's
// columns. Walking whole columns would touch one cache line per bitmap row
// for every pixel; walking tiles of this many columns by this many rows keeps
// both sides of the copy in cache. The order of the writes is irrelevant to
// the result: every sample is written exactly once.
constexpr int kTileColumns = 32;
constexpr int kTileRows = 128;

uint32_t BytesPerSample(int32_t depth) {
  switch (static_cast<uint32_t>(depth)) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: return 8;
    default: return 0;
  }
}

// Calls copy(x, y, row) for every pixel of a width x height picture in tiles,
// where row is the bitmap row that holds picture row y (rows are stored
// bottom row first).
template <typename RowBase, typename CopyPixel>
void ForEachPixelTiled(int width, int height, RowBase* pixels, uint32_t rowStride,
                       CopyPixel copy) {
  for (int x0 = 0; x0 < width; x0 += kTileColumns) {
    const int x1 = std::min(width, x0 + kTileColumns);
    for (int y0 = 0; y0 < height; y0 += kTileRows) {
      const int y1 = std::min(height, y0 + kTileRows);
      for (int x = x0; x < x1; ++x) {
        for (int y = y0; y < y1; ++y) {
          copy(x, y, pixels + static_cast<size_t>(height - 1 - y) * rowStride);
        }
      }
    }
  }
}

}  // namespace

RawImage* CreateRawImage(int32_t width, int32_t height, int32_t channels, int32_t depth) {
  if (width < 0 || height < 0 || channels < 0) return nullptr;
  if (width > UINT16_MAX || height > UINT16_MAX || channels > UINT16_MAX) return nullptr;
  const uint64_t byteCount = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) *
                             static_cast<uint32_t>(channels) * BytesPerSample(depth);
  if (byteCount > UINT32_MAX) return nullptr;

  RawImage* raw = new (std::nothrow) RawImage{};
  if (raw == nullptr) return nullptr;
  raw->headerSize = 12;
  raw->width = static_cast<uint16_t>(width);
  raw->height = static_cast<uint16_t>(height);
  raw->channels = static_cast<uint16_t>(channels);
  raw->depth = static_cast<int16_t>(depth);
  // An empty record still gets a (one-byte) block, so data is never null.
  raw->data = static_cast<uint8_t*>(std::calloc(byteCount == 0 ? 1 : byteCount, 1));
  if (raw->data == nullptr) {
    delete raw;
    return nullptr;
  }
  return raw;
}

void ReleaseRawImage(RawImage* raw) {
  if (raw == nullptr) return;
  std::free(raw->data);
  delete raw;
}

RawImage* DibToRawImage(const DibImage* image) {
  if (image == nullptr || image->pixels == nullptr) return nullptr;
  const int32_t width = image->header.biWidth;
  const int32_t height = image->header.biHeight;
  const uint16_t bits = image->header.biBitCount;
  RawImage* raw = CreateRawImage(width, height, bits == 8 ? 1 : 3, 0);
  if (raw == nullptr) return nullptr;

  const size_t columnHeight = raw->height;
  uint8_t* samples = raw->data;
  if (bits == 8) {
    ForEachPixelTiled(width, height, static_cast<const uint8_t*>(image->pixels), image->rowStride,
                      [&](int x, int y, const uint8_t* row) {
                        samples[x * columnHeight + y] = row[x];
                      });
  } else if (bits == 24) {
    ForEachPixelTiled(width, height, static_cast<const uint8_t*>(image->pixels), image->rowStride,
                      [&](int x, int y, const uint8_t* row) {
                        uint8_t* rgb = samples + (x * columnHeight + y) * 3;
                        rgb[0] = row[3 * x + 2];
                        rgb[1] = row[3 * x + 1];
                        rgb[2] = row[3 * x];
                      });
  }
  return raw;
}

DibImage* RawImageToDib(const RawImage* raw) {
  if (raw == nullptr) return nullptr;
  const int width = raw->width;
  const int height = raw->height;
  DibImage* image = new (std::nothrow) DibImage(width, height, raw->channels * 8, kFileTypeBmp);
  if (image == nullptr) return nullptr;
  if (image->pixels == nullptr) {
    delete image;
    return nullptr;
  }

  const size_t columnHeight = raw->height;
  const uint8_t* samples = raw->data;
  if (raw->channels == 1) {
    image->FillGrayPalette();
    ForEachPixelTiled(width, height, image->pixels, image->rowStride,
                      [&](int x, int y, uint8_t* row) { row[x] = samples[x * columnHeight + y]; });
  } else if (raw->channels == 3) {
    ForEachPixelTiled(width, height, image->pixels, image->rowStride,
                      [&](int x, int y, uint8_t* row) {
                        const uint8_t* rgb = samples + (x * columnHeight + y) * 3;
                        row[3 * x + 2] = rgb[0];
                        row[3 * x + 1] = rgb[1];
                        row[3 * x] = rgb[2];
                      });
  }
  return image;
}
