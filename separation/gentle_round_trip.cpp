/*
 * Copies a bitmap into sample planes, runs the gentle pass on them and writes its two results back
 * as bitmaps. A step that fails ends the call with false, and the planes free themselves on every
 * path. The outcome is set only once the pass succeeds.
 */
#include "separation/gentle_round_trip.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "image/dib_image.h"
#include "image/raw_image.h"
#include "separation/gentle_separation.h"
#include "separation/separation_run.h"

namespace highlights::detail {

bool SeparateGentlyInPlanes(const DibImage& input, DibImage& diffuse, DibImage& specular,
                            int threads, SeparationOutcome& outcome) {
  const int32_t width = input.header.biWidth;
  const int32_t height = input.header.biHeight;
  // Widened before multiplying: 50000 x 50000 is 2500000000, more than an int32_t holds.
  const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::unique_ptr<uint8_t[]> inputSamples(new (std::nothrow) uint8_t[3 * pixelCount]);
  std::unique_ptr<uint8_t[]> diffuseSamples(new (std::nothrow) uint8_t[3 * pixelCount]);
  // The trailing () zeroes this plane and the next, so a specular value the pass never writes
  // reads as 0.
  std::unique_ptr<uint8_t[]> specularPlane(new (std::nothrow) uint8_t[pixelCount]());
  std::unique_ptr<uint8_t[]> scratchPlane(new (std::nothrow) uint8_t[pixelCount]());
  if (!inputSamples || !diffuseSamples || !specularPlane || !scratchPlane) return false;
  RawImage inputRecord = RawImageOverPlane(width, height, 3, inputSamples.get());
  if (!FillRawImageFromDib(input, inputRecord)) return false;
  // Pixels the pass does not write keep their input colour.
  std::memcpy(diffuseSamples.get(), inputSamples.get(), 3 * pixelCount);

  const auto start = std::chrono::steady_clock::now();
  const GentleResult gentle =
      SeparateGently(inputSamples.get(), width, height, specularPlane.get(), diffuseSamples.get(),
                     scratchPlane.get(), GentleSettings{.threadCount = threads});
  const auto end = std::chrono::steady_clock::now();
  if (!gentle.ok) return false;
  outcome.clusterCount = gentle.clusterCount;
  outcome.seconds = std::chrono::duration<double>(end - start).count();

  // If the specular bitmap fails, the diffuse one is not attempted, though the outcome is already
  // set.
  return FillDibFromRawImage(RawImageOverPlane(width, height, 1, specularPlane.get()), specular) &&
         FillDibFromRawImage(RawImageOverPlane(width, height, 3, diffuseSamples.get()), diffuse);
}

}  // namespace highlights::detail
