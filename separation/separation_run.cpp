#include "separation/separation_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/limits.h"
#include "image/bmp_format.h"
#include "image/dib_image.h"
#include "image/dib_image_bmp.h"
#include "image/palette_widening.h"
#include "image/raw_image.h"
#include "image/replacing_file.h"
#include "separation/gentle_separation.h"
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

  // Each output is encoded and flushed to the disk on its own: the two may
  // be written at once, and only the renames wait for both.
  bool Write(DibImage& image, const char* path, char (&error)[256]) override {
    auto output = std::make_unique<highlights::PendingOutput>(path, temporaries_);
    if (output->stream() != nullptr) encode_(image, path, *output);
    const bool written = !output->failed() && output->Finish();
    if (!written) CopyText(error, output->Reason().c_str());
    std::lock_guard<std::mutex> lock(outputsMutex_);
    outputs_.push_back(std::move(output));
    return written;
  }
  bool WritesBothAtOnce() const override { return true; }

  // Finishes both outputs and puts them in place, or neither; the reasons
  // of whichever failed go into the outcome.
  void CommitBoth(const SeparationRequest& request, SeparationOutcome& outcome) {
    std::vector<highlights::PendingOutput*> outputs;
    for (const auto& output : outputs_) outputs.push_back(output.get());
    const bool placed = highlights::CommitTogether(outputs);
    outcome.diffuseSaved = outcome.specularSaved = placed;
    if (placed) return;
    outcome.error = Error::kWriteFailed;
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
  std::mutex outputsMutex_;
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
// their pages before the pass writes them: on the pass's threads when there
// is a pass.
void ClearRows(DibImage& image, SeparationPass* pass) {
  const size_t bytes =
      static_cast<size_t>(image.rowStride) * static_cast<size_t>(image.header.biHeight);
  if (pass != nullptr) {
    pass->Clear(image.pixels, bytes);
  } else {
    std::memset(image.pixels, 0, bytes);
  }
}

// Sets the padding at the end of every row to 0.
void ClearRowPadding(DibImage& image, size_t rowBytes) {
  for (int32_t row = 0; row < image.header.biHeight; ++row) {
    std::memset(image.pixels + static_cast<size_t>(row) * image.rowStride + rowBytes, 0,
                image.rowStride - rowBytes);
  }
}

}  // namespace

SeparationWorkspace::SeparationWorkspace() = default;
SeparationWorkspace::~SeparationWorkspace() { FinishPreparing(); }

void SeparationWorkspace::FinishPreparing() const {
  if (preparing_.joinable()) preparing_.join();
}

void SeparationWorkspace::PrepareAhead(int threads, int32_t width, int32_t height, bool withPass) {
  FinishPreparing();
  if (!SeparationSizeSupported(width, height)) return;
  try {
    preparing_ = std::thread([this, threads, width, height, withPass] {
      if (withPass && PreparePass(threads, width, height) == nullptr) return;
      MakeSpecularBitmap(width, height);
    });
  } catch (const std::system_error&) {
    // No thread: the run prepares them itself.
  }
}

void SeparationWorkspace::PrepareAheadOfReading(const char* path, int threads, Method method) {
  int32_t width = 0, height = 0;
  if (DibImageBMP::ReadPictureSize(path, &width, &height)) {
    PrepareAhead(threads, width, height, method != Method::kGentle);
  }
}

uint64_t SeparationWorkspace::HeldBytes() const {
  FinishPreparing();
  // The pass's planes: two doubles, a label and a pair of bytes a pixel.
  constexpr uint64_t kPassBytesPerPixel = 2 * sizeof(double) + 1 + sizeof(uint16_t);
  uint64_t bytes = 0;
  if (pass_ != nullptr && passWidth_ > 0 && passHeight_ > 0) {
    bytes +=
        kPassBytesPerPixel * static_cast<uint64_t>(passWidth_) * static_cast<uint64_t>(passHeight_);
  }
  for (const DibImage* image : {specular_.get(), spare_.get()}) {
    if (image != nullptr && image->dib != nullptr) bytes += image->DibSize();
  }
  return bytes;
}

void SeparationWorkspace::Clear() {
  FinishPreparing();
  Release();
}

void SeparationWorkspace::Release() {
  pass_.reset();
  passThreads_ = passWidth_ = passHeight_ = -1;
  specular_.reset();
  spare_.reset();
}

std::unique_ptr<DibImage> SeparationWorkspace::TakeSpareBitmap() {
  FinishPreparing();
  return std::move(spare_);
}

void SeparationWorkspace::KeepSpareBitmap(std::unique_ptr<DibImage> input) {
  FinishPreparing();
  spare_ = std::move(input);
}

SeparationPass* SeparationWorkspace::PreparedPass(int threads, int32_t width, int32_t height) {
  FinishPreparing();
  return PreparePass(threads, width, height);
}

DibImage* SeparationWorkspace::SpecularBitmap(int32_t width, int32_t height) {
  FinishPreparing();
  return MakeSpecularBitmap(width, height);
}

SeparationPass* SeparationWorkspace::PreparePass(int threads, int32_t width, int32_t height) {
  if (pass_ == nullptr || passThreads_ != threads) {
    pass_.reset();  // the old planes go before the new ones come
    pass_ = std::make_unique<SeparationPass>(threads);
    passThreads_ = threads;
  }
  // Prepare keeps planes of the same size and releases others before it
  // allocates the new ones.
  passWidth_ = passHeight_ = -1;
  // A run pays for mapping the planes wherever it happens, and most
  // pictures never write the planes of points.
  if (!pass_->Prepare(width, height, SeparationPass::PointMapping::kWhenWritten)) {
    Release();
    return nullptr;
  }
  passWidth_ = width;
  passHeight_ = height;
  return pass_.get();
}

DibImage* SeparationWorkspace::MakeSpecularBitmap(int32_t width, int32_t height) {
  if (specular_ != nullptr && specular_->header.biWidth == width &&
      specular_->header.biHeight == height) {
    return specular_.get();
  }
  specular_.reset();
  specular_ = std::make_unique<DibImage>(width, height, 8, kFileTypeBmp);
  if (specular_->pixels == nullptr) {
    specular_.reset();
    return nullptr;
  }
  specular_->FillGrayPalette();
  ClearRows(*specular_, pass_.get());
  return specular_.get();
}

SeparationOutcome RunSeparation(const SeparationRequest& request,
                                highlights::TemporaryNames* temporaries) {
  // The pass's planes are mapped while the file is read, from the size its
  // headers give.
  SeparationWorkspace ownWorkspace;
  SeparationRequest withWorkspace = request;
  if (withWorkspace.workspace == nullptr) withWorkspace.workspace = &ownWorkspace;
  withWorkspace.workspace->PrepareAheadOfReading(request.inputPath, request.threads,
                                                 request.method);
  auto inputImage = std::make_unique<DibImage>(request.inputPath, kFileTypeBmp);
  if (inputImage->pixels == nullptr) {
    SeparationOutcome outcome;
    outcome.error = Error::kReadFailed;
    CopyText(outcome.inputError, inputImage->lastError);
    return outcome;
  }
  return SeparateAndSave(std::move(inputImage), withWorkspace, temporaries, EncodeBmp);
}

SeparationOutcome SeparateAndSave(std::unique_ptr<DibImage> inputImage,
                                  const SeparationRequest& request,
                                  highlights::TemporaryNames* temporaries,
                                  const OutputEncoder& encode) {
  const bool hasColour = HasColour(*inputImage);
  FileWriter files(temporaries, encode);
  SeparationOutcome outcome = SeparateLoadedImage(std::move(inputImage), request, files);
  outcome.hasColour = hasColour;
  if (outcome.error == Error::kNone) {
    files.CommitBoth(request, outcome);
  } else if (outcome.error == Error::kWriteFailed) {
    outcome.diffuseSaved = outcome.specularSaved = false;  // the complete one stays unplaced too
  }
  return outcome;
}

namespace {

// The gentle method works on planes in pixel order: the input is turned
// into them before the clock and the outputs taken back from them after it.
bool SeparateGentlyInPlanes(const DibImage& input, DibImage& diffuse, DibImage& specular,
                            int threads, SeparationOutcome& outcome) {
  const int32_t width = input.header.biWidth;
  const int32_t height = input.header.biHeight;
  const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::unique_ptr<uint8_t[]> inputSamples(new (std::nothrow) uint8_t[3 * pixelCount]);
  std::unique_ptr<uint8_t[]> diffuseSamples(new (std::nothrow) uint8_t[3 * pixelCount]);
  std::unique_ptr<uint8_t[]> specularPlane(new (std::nothrow) uint8_t[pixelCount]());
  std::unique_ptr<uint8_t[]> scratchPlane(new (std::nothrow) uint8_t[pixelCount]());
  if (!inputSamples || !diffuseSamples || !specularPlane || !scratchPlane) return false;
  RawImage inputRecord = RawImageOverPlane(width, height, 3, inputSamples.get());
  if (!FillRawImageFromDib(input, inputRecord)) return false;
  std::memcpy(diffuseSamples.get(), inputSamples.get(), 3 * pixelCount);

  const auto start = std::chrono::steady_clock::now();
  const GentleResult gentle =
      SeparateGently(inputSamples.get(), width, height, specularPlane.get(), diffuseSamples.get(),
                     scratchPlane.get(), GentleSettings{.threadCount = threads});
  const auto end = std::chrono::steady_clock::now();
  if (!gentle.ok) return false;
  outcome.clusterCount = gentle.clusterCount;
  outcome.seconds = std::chrono::duration<double>(end - start).count();

  return FillDibFromRawImage(RawImageOverPlane(width, height, 1, specularPlane.get()), specular) &&
         FillDibFromRawImage(RawImageOverPlane(width, height, 3, diffuseSamples.get()), diffuse);
}

}  // namespace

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
  if (!MakeTwentyFourBit(inputImage)) {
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
  const bool diffuseInPlace = LaidOutAsNewTwentyFourBit(*inputImage);
  if (!diffuseInPlace) {
    newDiffuse = std::make_unique<DibImage>(width, height, 24, kFileTypeBmp);
    diffuseImage = newDiffuse.get();
  }
  if (specularImage == nullptr || diffuseImage->pixels == nullptr) {
    outcome.error = Error::kOutOfMemory;
    return outcome;
  }
  if (newDiffuse != nullptr) {
    ClearRows(*newDiffuse, pass);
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
  if (gentle) {
    if (!SeparateGentlyInPlanes(*inputImage, *diffuseImage, *specularImage, request.threads,
                                outcome)) {
      outcome.error = Error::kOutOfMemory;
      return outcome;
    }
  } else {
    const auto start = std::chrono::steady_clock::now();
    outcome.clusterCount = pass->Run(images, request.percentile, request.clusterThreshold);
    const auto end = std::chrono::steady_clock::now();
    outcome.seconds = std::chrono::duration<double>(end - start).count();
  }

  // The encoders work one row at a time on one thread each: the two
  // outputs are written side by side where the writer allows it, the
  // specular layer on a thread of its own. An encoder runs for a second or
  // more on a large picture; as a task of the thread library it would wait
  // for a free worker, which in a batch of files all in work comes late, so
  // that one file's outputs would be written one after the other.
  auto writeSpecular = [&] {
    outcome.specularSaved =
        writer.Write(*specularImage, request.specularPath, outcome.specularError);
  };
  auto writeDiffuse = [&] {
    outcome.diffuseSaved = writer.Write(*diffuseImage, request.diffusePath, outcome.diffuseError);
  };
  std::thread specularWriter;
  if (writer.WritesBothAtOnce()) {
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
