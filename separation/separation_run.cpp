#include "separation/separation_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "image/dib_image.h"
#include "image/palette_widening.h"
#include "image/raw_image.h"
#include "separation/separation_pass.h"
#include "separation/separation_workspace.h"

namespace {

struct RawImageReleaser {
  void operator()(RawImage* raw) const { ReleaseRawImage(raw); }
};
using RawImagePtr = std::unique_ptr<RawImage, RawImageReleaser>;

// The process clock in whole milliseconds.
long ProcessMilliseconds() {
  return static_cast<long>(static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC);
}

void CopyText(char (&destination)[256], const char* text) {
  std::snprintf(destination, sizeof destination, "%s", text);
}

// Palette images are separated as the colours their palettes give them.
bool WidenPaletteInput(std::unique_ptr<DibImage>& image) {
  if (image->header.biBitCount > 8) return true;
  DibImage* wide = WidenToTrueColour(*image);
  if (wide == nullptr) return false;
  image.reset(wide);
  return true;
}

// Saves one output plane through a fresh bitmap. On failure the reason goes
// into `error`: the codec's message, else the system's reason for the open.
bool SaveRaw(const RawImage& raw, const char* path, char (&error)[256]) {
  std::unique_ptr<DibImage> image(RawImageToDib(&raw));
  if (image == nullptr) {
    CopyText(error, "Can't allocate memory");
    return false;
  }
  errno = 0;
  if (image->Save(path, kFileTypeBmp)) return true;
  if (image->lastError[0] != '\0') {
    CopyText(error, image->lastError);
  } else {
    CopyText(error, errno != 0 ? std::strerror(errno) : "cannot create the file");
  }
  return false;
}

}  // namespace

const char* RunStatusMessage(RunStatus status) {
  switch (status) {
    case RunStatus::kOk: return "done";
    case RunStatus::kLoadFailed: return "cannot open the image";
    case RunStatus::kTooLarge:
      return "image too large: width and height must be at most 65535 and 3 x width x height "
             "must fit in 32 bits";
    case RunStatus::kOutOfMemory: return "not enough memory for the working buffers";
    case RunStatus::kSaveFailed: return "an output could not be saved";
  }
  return "unknown status";
}

SeparationOutcome RunSeparation(const SeparationRequest& request) {
  SeparationOutcome outcome;
  auto inputImage = std::make_unique<DibImage>(request.inputPath, kFileTypeBmp);
  if (inputImage->pixels == nullptr) {
    outcome.status = RunStatus::kLoadFailed;
    CopyText(outcome.inputError, inputImage->lastError);
    return outcome;
  }
  const int32_t width = inputImage->header.biWidth;
  const int32_t height = inputImage->header.biHeight;
  outcome.width = width;
  outcome.height = height;
  if (!SeparationSizeSupported(width, height)) {
    outcome.status = RunStatus::kTooLarge;
    return outcome;
  }

  SeparationWorkspace workspace;
  RawImagePtr specularRaw(CreateRawImage(width, height, 1, 0));
  if (specularRaw == nullptr || !WidenPaletteInput(inputImage) ||
      !AllocateWorkspace(workspace, width, height)) {
    outcome.status = RunStatus::kOutOfMemory;
    return outcome;
  }
  RawImagePtr inputRaw(DibToRawImage(inputImage.get()));
  if (inputRaw == nullptr) {
    outcome.status = RunStatus::kOutOfMemory;
    return outcome;
  }
  const size_t n = workspace.pixelCount;
  std::memcpy(workspace.inputSamples.get(), inputRaw->data, 3 * n);
  ResetOutputs(workspace);
  MapFilledPlanes(workspace);

  const long start = ProcessMilliseconds();
  const int32_t clusterCount =
      RunSeparationPass(workspace, request.percentile, request.clusterThreshold);
  const long end = ProcessMilliseconds();
  outcome.clusterCount = clusterCount;
  outcome.seconds = static_cast<double>(end - start) / 1000.0;

  std::memcpy(specularRaw->data, workspace.specularPlane.get(), n);
  outcome.specularSaved = SaveRaw(*specularRaw, request.specularPath, outcome.specularError);
  std::memcpy(inputRaw->data, workspace.diffuseSamples.get(), 3 * n);
  outcome.diffuseSaved = SaveRaw(*inputRaw, request.diffusePath, outcome.diffuseError);
  if (!outcome.specularSaved || !outcome.diffuseSaved) outcome.status = RunStatus::kSaveFailed;
  return outcome;
}
