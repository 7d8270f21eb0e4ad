#include "separation/separation_workspace.h"

#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "image/bmp_format.h"
#include "image/dib_image.h"
#include "image/dib_image_bmp.h"
#include "separation/gentle_separation.h"
#include "separation/run_bitmaps.h"
#include "separation/separation_pass.h"
#include "separation/separation_run.h"

namespace highlights {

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
  // The gentle pass's search planes, about a float for every pixel (its
  // other planes are mapped only where it finds highlights).
  if (gentle_ != nullptr && gentleWidth_ > 0 && gentleHeight_ > 0) {
    bytes += sizeof(float) * static_cast<uint64_t>(gentleWidth_) *
             static_cast<uint64_t>(gentleHeight_);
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
  gentle_.reset();
  gentleThreads_ = gentleWidth_ = gentleHeight_ = -1;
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

GentlePass* SeparationWorkspace::PreparedGentlePass(int threads, int32_t width, int32_t height) {
  FinishPreparing();
  if (gentle_ == nullptr || gentleThreads_ != threads) {
    gentle_.reset();
    gentle_ = std::make_unique<GentlePass>(threads);
    gentleThreads_ = threads;
  }
  gentleWidth_ = gentleHeight_ = -1;
  if (!gentle_->Prepare(width, height)) {
    gentle_.reset();
    gentleThreads_ = -1;
    return nullptr;
  }
  gentleWidth_ = width;
  gentleHeight_ = height;
  return gentle_.get();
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
  detail::ClearRows(*specular_, pass_.get());
  return specular_.get();
}

}  // namespace highlights
