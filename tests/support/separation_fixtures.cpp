/*
 * Moves pixel samples between three layouts (row-major, column-major and padded bottom-up bitmap
 * rows) and runs the separation pass on them. FastSeparator keeps the column-major input. Each Run
 * lays out fresh bitmap rows from it, gives the pass pointers into them and turns the output rows
 * back into column-major samples. Rows are made with known padding bytes and one extra byte at the
 * end, so that a stray write by the pass shows up afterwards.
 */
#include "tests/support/separation_fixtures.h"

#include <cstring>
#include <memory>

#include "image/dib_image.h"
#include "image/raw_image.h"
#include "tests/support/test_support.h"

using namespace highlights;

namespace fixtures {

std::vector<uint8_t> ToColumnMajor(int width, int height, int channels,
                                   const std::vector<uint8_t>& rowMajor) {
  std::vector<uint8_t> columnMajor(rowMajor.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The two indices differ only in which coordinate runs fastest. In a one-channel picture 3
      // wide and 2 high, pixel (2, 0) moves from index 2 to index 2 * 2 + 0 = 4.
      const size_t from = (static_cast<size_t>(y) * width + x) * channels;
      const size_t to = (static_cast<size_t>(x) * height + y) * channels;
      std::memcpy(&columnMajor[to], &rowMajor[from], channels);
    }
  }
  return columnMajor;
}

std::vector<uint8_t> SavedAsNewBitmap(const std::string& scratchPath, int width, int height,
                                      int channels, std::vector<uint8_t> plane) {
  // The record points into `plane`, which as a by-value parameter lives until the function
  // returns, through both the conversion and the save. Width, height and channels are narrowed to
  // 16 bits, so sizes must not exceed 65535.
  RawImage record{12,
                  static_cast<uint16_t>(width),
                  static_cast<uint16_t>(height),
                  static_cast<uint16_t>(channels),
                  0,
                  plane.data()};
  std::unique_ptr<DibImage> image(RawImageToDib(&record));
  if (image == nullptr || !image->Save(scratchPath.c_str(), kFileTypeBmp)) return {};
  return test_support::ReadFileBytes(scratchPath);
}

namespace {

// Rounds the row's bytes up to a multiple of four: 5 pixels of 3 channels are 15 bytes and give
// 16.
size_t RowStride(int width, int channels) {
  return (static_cast<size_t>(width) * channels + 3) / 4 * 4;
}

// The byte of sample s of pixel (x, y) (y from the top) in bitmap rows.
size_t RowOffset(const BitmapRows& rows, int x, int y, int height, int channels, int s) {
  // Row 0 of the picture is the last one in memory. With three channels the sample order is
  // reversed as well, so red (s = 0) lands at byte 2 of its pixel; a single channel stays where it
  // is.
  const size_t row = static_cast<size_t>(height - 1 - y) * rows.stride;
  return row + static_cast<size_t>(x) * channels + (channels == 3 ? 2 - s : s);
}

// Whether every padding byte of the rows (and the byte after them) is still
// `padding`.
bool PaddingIs(const BitmapRows& rows, int width, int height, int channels, uint8_t padding) {
  // Rows whose pixels already fill a multiple of four bytes have no padding, and then only the
  // final byte is tested. `rows.bytes` must not be empty, because back() needs an element.
  const size_t rowBytes = static_cast<size_t>(width) * channels;
  for (int row = 0; row < height; ++row) {
    for (size_t i = rowBytes; i < rows.stride; ++i) {
      if (rows.bytes[row * rows.stride + i] != padding) return false;
    }
  }
  return rows.bytes.back() == padding;
}

}  // namespace

BitmapRows ToBgrRows(const std::vector<uint8_t>& samples, int width, int height, uint8_t padding) {
  BitmapRows rows;
  rows.stride = RowStride(width, 3);
  // Everything is filled with `padding` first and the loops overwrite only pixel bytes, so row
  // tails and the one extra byte keep that value.
  rows.bytes.assign(rows.stride * static_cast<size_t>(height) + 1, padding);
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      for (int s = 0; s < 3; ++s) {
        rows.bytes[RowOffset(rows, x, y, height, 3, s)] =
            samples[3 * (static_cast<size_t>(x) * height + y) + s];
      }
    }
  }
  return rows;
}

// Undoes ToBgrRows when there are three channels; padding and the extra byte are left out.
std::vector<uint8_t> FromRows(const BitmapRows& rows, int width, int height, int channels) {
  std::vector<uint8_t> samples(static_cast<size_t>(width) * height * channels);
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      for (int s = 0; s < channels; ++s) {
        samples[channels * (static_cast<size_t>(x) * height + y) + s] =
            rows.bytes[RowOffset(rows, x, y, height, channels, s)];
      }
    }
  }
  return samples;
}

FastSeparator::FastSeparator(const std::vector<uint8_t>& inputSamples, int32_t width,
                             int32_t height, int threads, highlights::InstructionSet set)
    : input_(inputSamples), width_(width), height_(height), pass_(threads, set) {
  // The tests run in order and stop at the first that fails, so Prepare is not called for a sample
  // count that does not match the size. Run does not look at `ready_`; callers check ready()
  // first.
  ready_ = inputSamples.size() == 3 * static_cast<size_t>(width) * static_cast<size_t>(height) &&
           pass_.instructionSet() == set && pass_.Prepare(width, height);
}

FastResult FastSeparator::Run(double percentile, double clusterThreshold, bool inPlace) {
  // Padding bytes the pass must neither read nor write.
  BitmapRows input = ToBgrRows(input_, width_, height_, 0xA5);
  // Diffuse pixels start as 0x5A, unlike the padding's 0xA5, so pixels the pass left unwritten
  // keep a recognisable value.
  BitmapRows diffuse = ToBgrRows(std::vector<uint8_t>(input_.size(), 0x5A), width_, height_, 0xA5);
  BitmapRows specular;
  specular.stride = RowStride(width_, 1);
  specular.bytes.assign(specular.stride * static_cast<size_t>(height_) + 1, 0xA5);
  // In place, the pass reads and writes the same rows. That cannot affect a later run, since
  // `input` is rebuilt from `input_` every time.
  BitmapRows& diffuseRows = inPlace ? input : diffuse;
  const highlights::PassImages images{width_,
                                      height_,
                                      input.bytes.data(),
                                      input.stride,
                                      diffuseRows.bytes.data(),
                                      diffuseRows.stride,
                                      specular.bytes.data(),
                                      specular.stride};
  FastResult result;
  result.clusterCount = pass_.Run(images, percentile, clusterThreshold, &result.trace);
  result.diffuseSamples = FromRows(diffuseRows, width_, height_, 3);
  result.specularPlane = FromRows(specular, width_, height_, 1);
  result.paddingKept = PaddingIs(diffuseRows, width_, height_, 3, 0xA5) &&
                       PaddingIs(specular, width_, height_, 1, 0xA5);
  return result;
}

}  // namespace fixtures
