#include "separation/separation_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "image/bmp_format.h"
#include "image/dib_image.h"
#include "image/palette_widening.h"
#include "image/raw_image.h"
#include "separation/gentle_separation.h"
#include "separation/separation_pass.h"
#include "separation/separation_workspace.h"

namespace {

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

// Writes the outputs as BMP files. On failure the reason goes into `error`:
// the codec's message, else the system's reason for the open.
class FileWriter : public OutputWriter {
 public:
  bool Write(DibImage& image, const char* path, char (&error)[256]) override {
    errno = 0;
    if (image.Save(path, kFileTypeBmp)) return true;
    if (image.lastError[0] != '\0') {
      CopyText(error, image.lastError);
    } else {
      CopyText(error, errno != 0 ? std::strerror(errno) : "cannot create the file");
    }
    return false;
  }
};

// Writes one output plane through a fresh bitmap.
bool WriteRaw(const RawImage& raw, const char* path, OutputWriter& writer, char (&error)[256]) {
  std::unique_ptr<DibImage> image(RawImageToDib(&raw));
  if (image == nullptr) {
    CopyText(error, "Can't allocate memory");
    return false;
  }
  return writer.Write(*image, path, error);
}

// A record over one of the workspace's planes, without a block of its own:
// the conversions read and write the plane itself. Never released.
RawImage PlaneRecord(int32_t width, int32_t height, uint16_t channels, uint8_t* plane) {
  RawImage record{};
  record.headerSize = 12;
  record.width = static_cast<uint16_t>(width);
  record.height = static_cast<uint16_t>(height);
  record.channels = channels;
  record.depth = 0;
  record.data = plane;
  return record;
}

// Whether a bitmap's block is laid out exactly as that of a new 24-bit
// bitmap of its size (RawImageToDib's): the same 40-byte header, stored
// as such at the start of the block, no palette, the rows right after it.
// Such a block can take the diffuse output in place of a new one: the
// conversion writes every pixel and sets the row padding to 0, so the file
// saved from it is the same, byte for byte, and the system maps no new
// memory for it.
bool LaidOutAsNewTwentyFourBit(const DibImage& image) {
  const BITMAPINFOHEADER& h = image.header;
  if (image.dib == nullptr || image.blockOwner != nullptr || h.biWidth < 0 || h.biHeight < 0) {
    return false;
  }
  BITMAPINFOHEADER expected;
  expected.biSize = kInfoHeaderSize;
  expected.biWidth = h.biWidth;
  expected.biHeight = h.biHeight;
  expected.biPlanes = 1;
  expected.biBitCount = 24;
  expected.biCompression = BI_RGB;
  expected.biSizeImage = image.rowStride * static_cast<uint32_t>(h.biHeight);
  uint8_t expectedBytes[kInfoHeaderSize];
  uint8_t headerBytes[kInfoHeaderSize];
  StoreInfoHeader(expectedBytes, expected);
  StoreInfoHeader(headerBytes, h);
  return image.rowStride == BmpRowBytes(static_cast<uint64_t>(h.biWidth), 24) &&
         image.pixels == image.dib + kInfoHeaderSize &&
         std::memcmp(headerBytes, expectedBytes, kInfoHeaderSize) == 0 &&
         std::memcmp(image.dib, expectedBytes, kInfoHeaderSize) == 0;
}

}  // namespace

const char* RunStatusMessage(RunStatus status) {
  switch (status) {
    case RunStatus::kOk:
      return "done";
    case RunStatus::kLoadFailed:
      return "cannot open the image";
    case RunStatus::kTooLarge:
      return "image too large: width and height must be at most 65535 and 3 x width x height "
             "must fit in 32 bits";
    case RunStatus::kOutOfMemory:
      return "not enough memory for the working buffers";
    case RunStatus::kSaveFailed:
      return "an output could not be saved";
  }
  return "unknown status";
}

SeparationOutcome RunSeparation(const SeparationRequest& request) {
  auto inputImage = std::make_unique<DibImage>(request.inputPath, kFileTypeBmp);
  if (inputImage->pixels == nullptr) {
    SeparationOutcome outcome;
    outcome.status = RunStatus::kLoadFailed;
    CopyText(outcome.inputError, inputImage->lastError);
    return outcome;
  }
  FileWriter files;
  return SeparateLoadedImage(std::move(inputImage), request, files);
}

SeparationOutcome SeparateLoadedImage(std::unique_ptr<DibImage> inputImage,
                                      const SeparationRequest& request, OutputWriter& writer) {
  SeparationOutcome outcome;
  const int32_t width = inputImage->header.biWidth;
  const int32_t height = inputImage->header.biHeight;
  outcome.width = width;
  outcome.height = height;
  if (!SeparationSizeSupported(width, height)) {
    outcome.status = RunStatus::kTooLarge;
    return outcome;
  }
  SeparationWorkspace workspace;
  if (!WidenPaletteInput(inputImage) || !AllocateWorkspace(workspace, width, height)) {
    outcome.status = RunStatus::kOutOfMemory;
    return outcome;
  }
  // The input goes straight into the workspace, and the outputs come
  // straight from it: records over its planes, no copies in between.
  RawImage inputRecord = PlaneRecord(width, height, 3, workspace.inputSamples.get());
  if (!FillRawImageFromDib(*inputImage, inputRecord)) {
    outcome.status = RunStatus::kOutOfMemory;
    return outcome;
  }
  ResetOutputs(workspace);
  MapFilledPlanes(workspace);

  const long start = ProcessMilliseconds();
  int32_t clusterCount = 0;
  if (request.method == SeparationMethod::kGentle) {
    const highlights::GentleResult gentle =
        highlights::SeparateGently(workspace.inputSamples.get(), width, height,
                                   workspace.specularPlane.get(), workspace.diffuseSamples.get(),
                                   workspace.maskPlane.get());
    if (!gentle.ok) {
      outcome.status = RunStatus::kOutOfMemory;
      return outcome;
    }
    clusterCount = gentle.clusterCount;
  } else {
    clusterCount = RunSeparationPass(workspace, request.percentile, request.clusterThreshold);
  }
  const long end = ProcessMilliseconds();
  outcome.clusterCount = clusterCount;
  outcome.seconds = static_cast<double>(end - start) / 1000.0;

  const RawImage specular = PlaneRecord(width, height, 1, workspace.specularPlane.get());
  outcome.specularSaved = WriteRaw(specular, request.specularPath, writer, outcome.specularError);
  const RawImage diffuse = PlaneRecord(width, height, 3, workspace.diffuseSamples.get());
  if (LaidOutAsNewTwentyFourBit(*inputImage) && FillDibFromRawImage(diffuse, *inputImage)) {
    outcome.diffuseSaved = writer.Write(*inputImage, request.diffusePath, outcome.diffuseError);
  } else {
    outcome.diffuseSaved = WriteRaw(diffuse, request.diffusePath, writer, outcome.diffuseError);
  }
  if (!outcome.specularSaved || !outcome.diffuseSaved) outcome.status = RunStatus::kSaveFailed;
  return outcome;
}
