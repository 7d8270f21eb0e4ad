// Inputs and runs of the separation pass shared by its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "separation/separation_pass.h"

namespace fixtures {

// A row-major layer (top row first, `channels` samples a pixel) in the
// separation's column-major pixel order.
std::vector<uint8_t> ToColumnMajor(int width, int height, int channels,
                                   const std::vector<uint8_t>& rowMajor);

// The bytes of a file holding the column-major plane (`channels` samples a
// pixel) saved as a new bitmap, the way the run saves its outputs; the
// file is written at `scratchPath`. No bytes when it cannot be saved.
std::vector<uint8_t> SavedAsNewBitmap(const std::string& scratchPath, int width, int height,
                                      int channels, std::vector<uint8_t> plane);

// Bitmap rows as a DibImage holds them: bottom row first, each row padded
// to a multiple of four bytes.
struct BitmapRows {
  std::vector<uint8_t> bytes;
  size_t stride = 0;
};

// 24-bit rows (blue, green, red) holding column-major red, green, blue
// samples; the padding holds `padding`.
BitmapRows ToBgrRows(const std::vector<uint8_t>& samples, int width, int height,
                     uint8_t padding = 0);
// Column-major samples (red, green, blue for three channels) of bitmap rows.
std::vector<uint8_t> FromRows(const BitmapRows& rows, int width, int height, int channels);

// What one fast pass gave, in column-major order.
struct FastResult {
  int32_t clusterCount = 0;
  std::vector<uint8_t> diffuseSamples;  // red, green, blue
  std::vector<uint8_t> specularPlane;
  highlights::PassTrace trace;
  bool paddingKept = false;  // the outputs' row padding is as it was
};

// Fast passes over column-major red, green, blue samples, as the run makes
// them, with a given thread count and instruction set. One pass object
// serves every run, which also shows that a run leaves nothing behind for
// the next.
class FastSeparator {
 public:
  FastSeparator(const std::vector<uint8_t>& inputSamples, int32_t width, int32_t height,
                int threads = 1,
                highlights::InstructionSet set = highlights::SupportedInstructionSets().back());
  bool ready() const { return ready_; }
  // `inPlace`: the diffuse rows are the input rows themselves.
  FastResult Run(double percentile, double clusterThreshold, bool inPlace = false);

 private:
  std::vector<uint8_t> input_;
  int32_t width_, height_;
  highlights::SeparationPass pass_;
  bool ready_ = false;
};

// Deterministic pseudo-random numbers; the generator's sequence is fixed by
// the standard, unlike the library's distributions.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  uint32_t Below(uint32_t bound) { return Next() % bound; }
  uint8_t Byte() { return static_cast<uint8_t>(Next() >> 24); }

 private:
  uint32_t state_;
};

}  // namespace fixtures
