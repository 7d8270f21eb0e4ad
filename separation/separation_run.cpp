#include "separation/separation_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "image/bmp_format.h"
#include "image/dib_image.h"
#include "image/palette_widening.h"
#include "separation/separation_pass.h"

namespace highlights {
namespace {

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

// Whether a bitmap's block is laid out exactly as that of a new 24-bit
// bitmap of its size (RawImageToDib's): the same 40-byte header, stored
// as such at the start of the block, no palette, the rows right after it.
// Such a block can take the diffuse output in place of a new one: the pass
// writes every pixel and the run sets the row padding to 0, so the file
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

// The separation works on 24-bit rows: palette images become the colours
// their palettes give them, and any other bit count a black picture.
bool MakeTwentyFourBit(std::unique_ptr<DibImage>& image) {
  if (!WidenPaletteInput(image)) return false;
  if (image->header.biBitCount == 24) return true;
  auto blank =
      std::make_unique<DibImage>(image->header.biWidth, image->header.biHeight, 24, kFileTypeBmp);
  if (blank->pixels == nullptr) return false;
  image = std::move(blank);
  return true;
}

// Sets every byte of the rows to 0, padding included, which also maps
// their pages before the pass writes them.
void ClearRows(DibImage& image) {
  std::memset(image.pixels, 0,
              static_cast<size_t>(image.rowStride) * static_cast<size_t>(image.header.biHeight));
}

// Sets the padding at the end of every row to 0.
void ClearRowPadding(DibImage& image, size_t rowBytes) {
  for (int32_t row = 0; row < image.header.biHeight; ++row) {
    std::memset(image.pixels + static_cast<size_t>(row) * image.rowStride + rowBytes, 0,
                image.rowStride - rowBytes);
  }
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

bool SeparationSizeSupported(int32_t width, int32_t height) {
  if (width < 0 || height < 0 || width > UINT16_MAX || height > UINT16_MAX) return false;
  return 3ull * static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= UINT32_MAX;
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
  // Everything the pass writes is made and mapped before the clock starts:
  // its own planes, the specular bitmap, and the diffuse bitmap, which is
  // the input's own block when that is laid out as a new one would be.
  SeparationPass pass(request.threads);
  if (!MakeTwentyFourBit(inputImage) || !pass.Prepare(width, height)) {
    outcome.status = RunStatus::kOutOfMemory;
    return outcome;
  }
  auto specularImage = std::make_unique<DibImage>(width, height, 8, kFileTypeBmp);
  std::unique_ptr<DibImage> newDiffuse;
  DibImage* diffuseImage = inputImage.get();
  if (!LaidOutAsNewTwentyFourBit(*inputImage)) {
    newDiffuse = std::make_unique<DibImage>(width, height, 24, kFileTypeBmp);
    diffuseImage = newDiffuse.get();
  }
  if (specularImage->pixels == nullptr || diffuseImage->pixels == nullptr) {
    outcome.status = RunStatus::kOutOfMemory;
    return outcome;
  }
  specularImage->FillGrayPalette();
  ClearRows(*specularImage);
  if (newDiffuse != nullptr) {
    ClearRows(*newDiffuse);
  } else {
    ClearRowPadding(*inputImage, 3 * static_cast<size_t>(width));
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
  const auto start = std::chrono::steady_clock::now();
  outcome.clusterCount = pass.Run(images, request.percentile, request.clusterThreshold);
  const auto end = std::chrono::steady_clock::now();
  outcome.seconds = std::chrono::duration<double>(end - start).count();

  outcome.specularSaved = writer.Write(*specularImage, request.specularPath, outcome.specularError);
  outcome.diffuseSaved = writer.Write(*diffuseImage, request.diffusePath, outcome.diffuseError);
  if (!outcome.specularSaved || !outcome.diffuseSaved) outcome.status = RunStatus::kSaveFailed;
  return outcome;
}

}  // namespace highlights
