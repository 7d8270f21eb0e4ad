/*
 * Puts samples into the separation's column-major order and runs repeated passes over one
 * workspace, whose input is filled once, at construction.
 */
#include "tests/separation_fixtures.h"

#include <cstring>

#include "separation/separation_pass.h"

namespace fixtures {

std::vector<uint8_t> ToColumnMajor(int width, int height, int channels,
                                   const std::vector<uint8_t>& rowMajor) {
  std::vector<uint8_t> columnMajor(rowMajor.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t from = (static_cast<size_t>(y) * width + x) * channels;
      // In a picture 3 wide and 2 high with 3 channels, the pixel at x 1, y 0 moves from byte 3 to
      // byte (1 * 2 + 0) * 3 = 6.
      const size_t to = (static_cast<size_t>(x) * height + y) * channels;
      std::memcpy(&columnMajor[to], &rowMajor[from], channels);
    }
  }
  return columnMajor;
}

FastSeparator::FastSeparator(const std::vector<uint8_t>& inputSamples, int32_t width,
                             int32_t height) {
  // pixelCount is read only once the allocation has succeeded; an input of another size leaves
  // ready_ false and is not copied.
  ready_ = AllocateWorkspace(workspace_, width, height) &&
           inputSamples.size() == 3 * workspace_.pixelCount;
  if (ready_ && !inputSamples.empty()) {
    std::memcpy(workspace_.inputSamples.get(), inputSamples.data(), inputSamples.size());
  }
}

int32_t FastSeparator::Run(double percentile, double clusterThreshold) {
  ResetOutputs(workspace_);
  return RunSeparationPass(workspace_, percentile, clusterThreshold);
}

}  // namespace fixtures
