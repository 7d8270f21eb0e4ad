#include "separation/separation_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "image/bmp_format.h"
#include "image/dib_image.h"
#include "image/palette_widening.h"
#include "image/raw_image.h"
#include "image/replacing_file.h"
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

void EncodeBmp(DibImage& image, const char*, highlights::PendingOutput& output) {
  errno = 0;
  if (!image.Encode(output.stream(), kFileTypeBmp)) {
    output.Fail(std::ferror(output.stream()) ? errno : 0, image.lastError);
  }
}

// Writes each output into a temporary (as a BMP file unless told another
// encoder), kept until both outputs are there; CommitBoth then puts them in
// place together.
class FileWriter : public OutputWriter {
 public:
  FileWriter(highlights::TemporaryNames* temporaries, const OutputEncoder& encode)
      : temporaries_(temporaries), encode_(encode) {}

  bool Write(DibImage& image, const char* path, char (&error)[256]) override {
    auto output = std::make_unique<highlights::PendingOutput>(path, temporaries_);
    if (output->stream() != nullptr) encode_(image, path, *output);
    const bool written = !output->failed();
    if (!written) CopyText(error, output->Reason().c_str());
    outputs_.push_back(std::move(output));
    return written;
  }

  // Finishes both outputs and puts them in place, or neither; the reasons
  // of whichever failed go into the outcome.
  void CommitBoth(const SeparationRequest& request, SeparationOutcome& outcome) {
    std::vector<highlights::PendingOutput*> outputs;
    for (const auto& output : outputs_) outputs.push_back(output.get());
    const bool placed = highlights::CommitTogether(outputs);
    outcome.diffuseSaved = outcome.specularSaved = placed;
    if (placed) return;
    outcome.status = RunStatus::kSaveFailed;
    for (const auto& output : outputs_) {
      if (!output->failed()) continue;
      if (output->target() == request.diffusePath) {
        CopyText(outcome.diffuseError, output->Reason().c_str());
      } else if (output->target() == request.specularPath) {
        CopyText(outcome.specularError, output->Reason().c_str());
      }
    }
  }

 private:
  highlights::TemporaryNames* temporaries_;
  const OutputEncoder& encode_;
  std::vector<std::unique_ptr<highlights::PendingOutput>> outputs_;
};

}  // namespace

// An image without pixels has nothing to warn about and counts as coloured.
bool HasColour(const DibImage& image) {
  const BITMAPINFOHEADER& h = image.header;
  const uint32_t bits = h.biBitCount;
  if (image.pixels == nullptr || h.biWidth <= 0 || h.biHeight <= 0) return true;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return true;
  const uint64_t width = static_cast<uint64_t>(h.biWidth);
  const RGBQUAD* palette = image.Palette();
  for (uint64_t y = 0; y < static_cast<uint64_t>(h.biHeight); ++y) {
    const uint8_t* row = image.pixels + y * image.rowStride;
    for (uint64_t x = 0; x < width; ++x) {
      uint8_t blue, green, red;
      if (bits == 24) {
        blue = row[3 * x];
        green = row[3 * x + 1];
        red = row[3 * x + 2];
      } else {
        const uint64_t bit = x * bits;
        const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (palette == nullptr || index >= h.biClrUsed) continue;  // black, like its widening
        blue = palette[index].rgbBlue;
        green = palette[index].rgbGreen;
        red = palette[index].rgbRed;
      }
      if (blue != green || green != red) return true;
    }
  }
  return false;
}

namespace {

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

SeparationOutcome RunSeparation(const SeparationRequest& request,
                                highlights::TemporaryNames* temporaries) {
  auto inputImage = std::make_unique<DibImage>(request.inputPath, kFileTypeBmp);
  if (inputImage->pixels == nullptr) {
    SeparationOutcome outcome;
    outcome.status = RunStatus::kLoadFailed;
    CopyText(outcome.inputError, inputImage->lastError);
    return outcome;
  }
  return SeparateAndSave(std::move(inputImage), request, temporaries, EncodeBmp);
}

SeparationOutcome SeparateAndSave(std::unique_ptr<DibImage> inputImage,
                                  const SeparationRequest& request,
                                  highlights::TemporaryNames* temporaries,
                                  const OutputEncoder& encode) {
  const bool hasColour = HasColour(*inputImage);
  FileWriter files(temporaries, encode);
  SeparationOutcome outcome = SeparateLoadedImage(std::move(inputImage), request, files);
  outcome.hasColour = hasColour;
  if (outcome.status == RunStatus::kOk) {
    files.CommitBoth(request, outcome);
  } else if (outcome.status == RunStatus::kSaveFailed) {
    outcome.diffuseSaved = outcome.specularSaved = false;  // the complete one stays unplaced too
  }
  return outcome;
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
