// Separation of pictures in memory: the caller's rows go straight into the
// workspace's planes and the outputs straight from them into the caller's
// rows, one transposing copy each way.
#include <cstdint>
#include <exception>
#include <new>
#include <utility>

#include "highlights/separation.h"
#include "image/raw_image.h"
#include "library/image_views.h"
#include "library/option_checks.h"
#include "separation/gentle_separation.h"
#include "separation/separation_pass.h"
#include "separation/separation_workspace.h"

namespace highlights {

namespace {

using highlights_internal::CheckOptions;
using highlights_internal::Overlap;
using highlights_internal::RowsOf;
using highlights_internal::SpanOf;
using highlights_internal::ValidView;

Error CheckViews(const ConstImageView& input, const ImageView& diffuse, const ImageView& specular) {
  if (!ValidView(input, 3)) return Error::kInvalidImage;
  const bool outputsValid = ValidView(diffuse, 3) && ValidView(specular, 1) &&
                            diffuse.width == input.width && diffuse.height == input.height &&
                            specular.width == input.width && specular.height == input.height;
  if (!outputsValid || Overlap(SpanOf(diffuse), SpanOf(specular))) return Error::kInvalidOutput;
  return Error::kNone;
}

// A record over one of the workspace's planes (the conversions read and
// write the plane itself; it is never released through the record).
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

bool BlueFirst(const ConstImageView& view) { return view.channelOrder == ChannelOrder::kBgr; }

// Makes `workspace` fit a width x height picture, keeping what it holds
// when it already does.
bool FitWorkspace(SeparationWorkspace& workspace, int32_t width, int32_t height) {
  if (workspace.inputSamples.get() != nullptr && workspace.width == width &&
      workspace.height == height) {
    return true;
  }
  return AllocateWorkspace(workspace, width, height);
}

Result SeparateChecked(SeparationWorkspace& workspace, const ConstImageView& input,
                       const ImageView& diffuse, const ImageView& specular,
                       const Options& options) {
  const int32_t width = input.width;
  const int32_t height = input.height;
  if (!SeparationSizeSupported(width, height)) return {Error::kTooLarge};
  if (!FitWorkspace(workspace, width, height)) return {Error::kOutOfMemory};

  RawImage inputRecord = PlaneRecord(width, height, 3, workspace.inputSamples.get());
  if (width != 0 && height != 0) {
    const auto rows = RowsOf(input);
    if (!FillRawImageFromRows(rows.top, rows.step, BlueFirst(input), inputRecord)) {
      return {Error::kInternal};
    }
  }
  // The planes the pass fills from end to end need no clearing, even when
  // the workspace served an earlier picture.
  ResetOutputs(workspace);
  int32_t clusterCount = 0;
  if (options.method == Method::kGentle) {
    // The mask plane, which only the default pass fills, is the gentle
    // pass's scratch.
    const GentleResult gentle = SeparateGently(
        workspace.inputSamples.get(), width, height, workspace.specularPlane.get(),
        workspace.diffuseSamples.get(), workspace.maskPlane.get(), {options.threads});
    if (!gentle.ok) return {Error::kOutOfMemory};
    clusterCount = gentle.clusterCount;
  } else {
    clusterCount = RunSeparationPass(workspace, options.percentile, options.threshold);
  }

  if (width != 0 && height != 0) {
    const RawImage specularRecord = PlaneRecord(width, height, 1, workspace.specularPlane.get());
    const RawImage diffuseRecord = PlaneRecord(width, height, 3, workspace.diffuseSamples.get());
    const auto specularRows = RowsOf(specular);
    const auto diffuseRows = RowsOf(diffuse);
    if (!FillRowsFromRawImage(specularRecord, specularRows.top, specularRows.step, false) ||
        !FillRowsFromRawImage(diffuseRecord, diffuseRows.top, diffuseRows.step,
                              BlueFirst(diffuse))) {
      return {Error::kInternal};
    }
  }
  return {Error::kNone, clusterCount};
}

}  // namespace

struct Separator::Buffers {
  SeparationWorkspace workspace;
};

Separator::Separator() noexcept = default;
Separator::~Separator() = default;
Separator::Separator(Separator&&) noexcept = default;
Separator& Separator::operator=(Separator&&) noexcept = default;

void Separator::Release() noexcept { buffers_.reset(); }

Result Separator::Separate(const ConstImageView& input, const ImageView& diffuse,
                           const ImageView& specular, const Options& options) noexcept {
  try {
    if (const Error error = CheckViews(input, diffuse, specular); error != Error::kNone) {
      return {error};
    }
    if (const Error error = CheckOptions(options); error != Error::kNone) return {error};
    if (buffers_ == nullptr) buffers_.reset(new (std::nothrow) Buffers);
    if (buffers_ == nullptr) return {Error::kOutOfMemory};
    const Result result = SeparateChecked(buffers_->workspace, input, diffuse, specular, options);
    // A workspace that could not be had is not kept half made.
    if (result.error == Error::kOutOfMemory) buffers_.reset();
    return result;
  } catch (const std::bad_alloc&) {
    buffers_.reset();
    return {Error::kOutOfMemory};
  } catch (...) {
    buffers_.reset();
    return {Error::kInternal};
  }
}

Result Separate(const ConstImageView& input, const ImageView& diffuse, const ImageView& specular,
                const Options& options) noexcept {
  Separator separator;
  return separator.Separate(input, diffuse, specular, options);
}

Result Separate(const ConstImageView& input, Image& diffuse, Image& specular,
                const Options& options) noexcept {
  diffuse = Image();
  specular = Image();
  if (!ValidView(input, 3)) return {Error::kInvalidImage};
  if (const Error error = CheckOptions(options); error != Error::kNone) return {error};
  if (!SeparationSizeSupported(input.width, input.height)) return {Error::kTooLarge};
  Image newDiffuse, newSpecular;
  if (const Error error = Image::Create(input.width, input.height, 3, newDiffuse);
      error != Error::kNone) {
    return {error};
  }
  if (const Error error = Image::Create(input.width, input.height, 1, newSpecular);
      error != Error::kNone) {
    return {error};
  }
  const Result result = Separate(input, newDiffuse.view(), newSpecular.view(), options);
  if (result) {
    diffuse = std::move(newDiffuse);
    specular = std::move(newSpecular);
  }
  return result;
}

}  // namespace highlights
