// The separation of a loaded picture: its bitmaps made ready, one timed
// pass of the method asked for, the outputs handed to the writer.
#include "separation/separation_run.h"

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "common/limits.h"
#include "image/bmp_format.h"
#include "image/dib_image.h"
#include "separation/gentle_separation.h"
#include "separation/run_bitmaps.h"
#include "separation/separation_pass.h"
#include "separation/separation_workspace.h"

namespace highlights {

bool SeparationSizeSupported(int32_t width, int32_t height) {
  return width >= 0 && height >= 0 && PictureSizeSupported(width, height);
}

SeparationOutcome SeparateLoadedImage(std::unique_ptr<DibImage> inputImage,
                                      const SeparationRequest& request, OutputWriter& writer) {
  SeparationOutcome outcome;
  const int32_t width = inputImage->header.biWidth;
  const int32_t height = inputImage->header.biHeight;
  outcome.width = width;
  outcome.height = height;
  if (!SeparationSizeSupported(width, height)) {
    outcome.error = Error::kTooLarge;
    return outcome;
  }
  // Everything the pass writes is made and mapped before the clock starts:
  // its own planes, the specular bitmap, and the diffuse bitmap, which is
  // the input's own block when that is laid out as a new one would be. A
  // workspace lends the pass and the specular bitmap, already mapped when
  // its last picture had this size.
  SeparationWorkspace ownWorkspace;
  SeparationWorkspace& workspace = request.workspace != nullptr ? *request.workspace : ownWorkspace;
  const bool gentle = request.method == Method::kGentle;
  if (!detail::MakeTwentyFourBit(inputImage)) {
    outcome.error = Error::kOutOfMemory;
    return outcome;
  }
  SeparationPass* pass = nullptr;
  if (!gentle && (pass = workspace.PreparedPass(request.threads, width, height)) == nullptr) {
    outcome.error = Error::kOutOfMemory;
    return outcome;
  }
  DibImage* specularImage = workspace.SpecularBitmap(width, height);
  std::unique_ptr<DibImage> newDiffuse;
  DibImage* diffuseImage = inputImage.get();
  const bool diffuseInPlace = detail::LaidOutAsNewTwentyFourBit(*inputImage);
  if (!diffuseInPlace) {
    newDiffuse = std::make_unique<DibImage>(width, height, 24, kFileTypeBmp);
    diffuseImage = newDiffuse.get();
  }
  if (specularImage == nullptr || diffuseImage->pixels == nullptr) {
    outcome.error = Error::kOutOfMemory;
    return outcome;
  }
  if (newDiffuse != nullptr) {
    detail::ClearRows(*newDiffuse, pass);
  } else {
    detail::ClearRowPadding(*inputImage, 3 * static_cast<size_t>(width));
  }
  const PassImages images{width,
                          height,
                          inputImage->pixels,
                          inputImage->rowStride,
                          diffuseImage->pixels,
                          diffuseImage->rowStride,
                          specularImage->pixels,
                          specularImage->rowStride};

  // With threads, the process's CPU time counts every one of them: the pass
  // is timed on the monotonic clock instead.
  if (gentle) {
    GentlePass* gentlePass = workspace.PreparedGentlePass(request.threads, width, height);
    if (gentlePass == nullptr) {
      outcome.error = Error::kOutOfMemory;
      return outcome;
    }
    const auto start = std::chrono::steady_clock::now();
    const GentleResult result = gentlePass->Run(images);
    const auto end = std::chrono::steady_clock::now();
    if (!result.ok) {
      outcome.error = Error::kOutOfMemory;
      return outcome;
    }
    outcome.clusterCount = result.highlightCount;
    outcome.seconds = std::chrono::duration<double>(end - start).count();
  } else {
    const auto start = std::chrono::steady_clock::now();
    outcome.clusterCount = pass->Run(images, request.percentile, request.clusterThreshold);
    const auto end = std::chrono::steady_clock::now();
    outcome.seconds = std::chrono::duration<double>(end - start).count();
  }

  // The two outputs are written side by side where the writer allows it,
  // the specular layer on a thread of its own. An encoder can run for a
  // second or more on a large picture (WebP, or PNG and TIFF on one CPU); as
  // a task of the thread library it would wait for a free worker, which in
  // a batch of files all in work comes late, so that one file's outputs
  // would be written one after the other.
  //
  // The PNG and TIFF encoders compress bands of rows on the threads of the
  // arena they are called in. Both are called in one arena of the run's
  // thread count, whose two slots kept for threads that enter it are the
  // two writers': the workers that come free join whichever output has
  // bands waiting, and the two together never take more threads than the
  // run has (or two, the writers themselves). In a batch, whose workers are
  // busy with files of their own, each writer compresses its bands alone.
  const int runThreads = request.threads > 0 ? request.threads : tbb::info::default_concurrency();
  tbb::task_arena writing(std::max(runThreads, 2), 2);
  // An empty specular path asks for the diffuse picture alone.
  const bool specularWanted = request.specularPath[0] != '\0';
  auto writeSpecular = [&] {
    if (!specularWanted) {
      outcome.specularSaved = true;
      return;
    }
    writing.execute([&] {
      outcome.specularSaved =
          writer.Write(*specularImage, request.specularPath, outcome.specularError);
    });
  };
  auto writeDiffuse = [&] {
    writing.execute([&] {
      outcome.diffuseSaved =
          writer.Write(*diffuseImage, request.diffusePath, outcome.diffuseError);
    });
  };
  std::thread specularWriter;
  if (specularWanted && writer.WritesBothAtOnce()) {
    try {
      specularWriter = std::thread(writeSpecular);
    } catch (const std::system_error&) {
      // No thread to be had: both are written here, one after the other.
    }
  }
  if (!specularWriter.joinable()) writeSpecular();
  writeDiffuse();
  if (specularWriter.joinable()) specularWriter.join();
  if (!outcome.specularSaved || !outcome.diffuseSaved) outcome.error = Error::kWriteFailed;
  // A block laid out as a new bitmap's can take the next picture of its
  // size.
  if (request.workspace != nullptr && diffuseInPlace) {
    request.workspace->KeepSpareBitmap(std::move(inputImage));
  }
  return outcome;
}

}  // namespace highlights
