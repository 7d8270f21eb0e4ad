// Separation of pictures in memory. The default pass reads 24-bit rows of
// blue, green, red stored bottom row first and writes its outputs in the
// same form, as does the gentle pass: a caller's buffers laid out so are
// handed to them as they are, any other layout goes through buffers of the
// passes' own form (one copy in, one copy out). A separator keeps the
// passes and all these buffers from call to call.
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include <oneapi/tbb/global_control.h>

#include "highlights/separation.h"
#include "library/image_views.h"
#include "library/option_checks.h"
#include "separation/gentle_separation.h"
#include "separation/separation_pass.h"
#include "separation/separation_run.h"

namespace highlights {

namespace {

using detail::CheckOptions;
using detail::CopyRowSamples;
using detail::Overlap;
using detail::RowsOf;
using detail::SpanOf;
using detail::ValidView;

// A failure, with the check that failed in words.
Result Failed(Error error, const char* detail = nullptr) {
  Result result;
  result.error = error;
  result.detail = detail != nullptr ? detail : ErrorMessage(error);
  return result;
}

// The first thing wrong with the views, as a failure; kNone when nothing is.
Result CheckViews(const ConstImageView& input, const ImageView& diffuse,
                  const ImageView& specular) {
  using detail::ViewProblem;
  using detail::ViewRole;
  if (const char* problem = ViewProblem(input, 3, ViewRole::kInput)) {
    return Failed(Error::kInvalidImage, problem);
  }
  if (const char* problem = ViewProblem(diffuse, 3, ViewRole::kDiffuse)) {
    return Failed(Error::kInvalidOutput, problem);
  }
  if (const char* problem = ViewProblem(specular, 1, ViewRole::kSpecular)) {
    return Failed(Error::kInvalidOutput, problem);
  }
  if (diffuse.width != input.width || diffuse.height != input.height) {
    return Failed(Error::kInvalidOutput, detail::OtherSizeProblem(ViewRole::kDiffuse));
  }
  if (specular.width != input.width || specular.height != input.height) {
    return Failed(Error::kInvalidOutput, detail::OtherSizeProblem(ViewRole::kSpecular));
  }
  if (Overlap(SpanOf(diffuse), SpanOf(specular))) {
    return Failed(Error::kInvalidOutput, detail::OverlapProblem());
  }
  return {};
}

size_t StrideOf(const ConstImageView& view) {
  return view.rowStride != 0 ? view.rowStride
                             : static_cast<size_t>(view.width) * static_cast<size_t>(view.channels);
}

// Whether the pass can read or write a view where it lies.
bool InPassLayout(const ConstImageView& view) {
  return view.rowOrder == RowOrder::kBottomUp &&
         (view.channels == 1 || view.channelOrder == ChannelOrder::kBgr);
}

// Copies the picture rows of one view into another of the same size and
// channel count, in whatever row and channel orders the two have.
void CopyPicture(const ConstImageView& from, const ImageView& to) {
  const auto source = RowsOf(from);
  const auto target = RowsOf(to);
  const size_t rowBytes = static_cast<size_t>(from.width) * static_cast<size_t>(from.channels);
  const bool swap = from.channels == 3 && from.channelOrder != to.channelOrder;
  for (int32_t y = 0; y < from.height; ++y) {
    const uint8_t* in = source.top + static_cast<ptrdiff_t>(y) * source.step;
    uint8_t* out = target.top + static_cast<ptrdiff_t>(y) * target.step;
    CopyRowSamples(in, out, rowBytes, swap);
  }
}

// A packed picture in the pass's layout, made on first need and kept while
// the size stays.
class PassPicture {
 public:
  // The view of the picture, made for width x height x channels; an empty
  // view (null data) when memory runs out.
  ImageView Fit(int32_t width, int32_t height, int32_t channels) {
    const size_t bytes =
        static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels);
    if (bytes > capacity_ || pixels_ == nullptr) {
      pixels_.reset(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
      capacity_ = pixels_ == nullptr ? 0 : bytes;
      if (pixels_ == nullptr) return {};
    }
    return {pixels_.get(),     bytes, width, height, channels, 0, RowOrder::kBottomUp,
            ChannelOrder::kBgr};
  }

 private:
  std::unique_ptr<uint8_t[]> pixels_;
  size_t capacity_ = 0;
};

}  // namespace

struct Separator::Buffers {
  std::unique_ptr<SeparationPass> pass;
  int threads = -1;                      // as asked for when the pass was made
  int32_t width = -1, height = -1;       // the size the pass is prepared for
  PassPicture input, diffuse, specular;  // for views in other layouts
  std::unique_ptr<GentlePass> gentle;
  int gentleThreads = -1;

  // The gentle pass for `threadsAsked` threads prepared for the size.
  bool FitGentlePass(int threadsAsked, int32_t pictureWidth, int32_t pictureHeight) {
    if (gentle == nullptr || gentleThreads != threadsAsked) {
      gentle = std::make_unique<GentlePass>(threadsAsked);
      gentleThreads = threadsAsked;
    }
    return gentle->Prepare(pictureWidth, pictureHeight);
  }

  // A pass with `threads` threads prepared for the size; false when memory
  // or threads cannot be had.
  bool FitPass(int threadsAsked, int32_t pictureWidth, int32_t pictureHeight) {
    if (pass == nullptr || threads != threadsAsked) {
      pass = std::make_unique<SeparationPass>(threadsAsked);
      threads = threadsAsked;
      width = height = -1;
    }
    if (width == pictureWidth && height == pictureHeight) return true;
    width = height = -1;
    // The caller pays for mapping the planes wherever it happens, and most
    // pictures never write the planes of points.
    if (!pass->Prepare(pictureWidth, pictureHeight, SeparationPass::PointMapping::kWhenWritten)) {
      return false;
    }
    width = pictureWidth;
    height = pictureHeight;
    return true;
  }
};

namespace {

Result SeparateChecked(Separator::Buffers& buffers, const ConstImageView& input,
                       const ImageView& diffuse, const ImageView& specular,
                       const Options& options) {
  const int32_t width = input.width;
  const int32_t height = input.height;
  if (!SeparationSizeSupported(width, height)) return {Error::kTooLarge};
  const bool gentle = options.method == Method::kGentle;
  if (gentle ? !buffers.FitGentlePass(options.threads, width, height)
             : !buffers.FitPass(options.threads, width, height)) {
    return {Error::kOutOfMemory};
  }
  if (width == 0 || height == 0) {
    if (gentle) return {Error::kNone};
    return {Error::kNone,
            buffers.pass->Run(PassImages{width, height}, options.percentile, options.threshold)};
  }

  ConstImageView passInput = input;
  if (!InPassLayout(input)) {
    const ImageView copy = buffers.input.Fit(width, height, 3);
    if (copy.data == nullptr) return {Error::kOutOfMemory};
    CopyPicture(input, copy);
    passInput = copy;
  }
  // The pass may write the diffuse picture over its input only where the
  // two are the very same rows.
  const bool overInput = InPassLayout(diffuse) &&
                         SpanOf(diffuse).begin == SpanOf(passInput).begin &&
                         StrideOf(diffuse) == StrideOf(passInput);
  const ImageView passDiffuse =
      overInput || (InPassLayout(diffuse) && !Overlap(SpanOf(diffuse), SpanOf(passInput)))
          ? diffuse
          : buffers.diffuse.Fit(width, height, 3);
  const ImageView passSpecular =
      InPassLayout(specular) && !Overlap(SpanOf(specular), SpanOf(passInput))
          ? specular
          : buffers.specular.Fit(width, height, 1);
  if (passDiffuse.data == nullptr || passSpecular.data == nullptr) return {Error::kOutOfMemory};

  const PassImages images{width,
                          height,
                          passInput.data,
                          StrideOf(passInput),
                          passDiffuse.data,
                          StrideOf(passDiffuse),
                          passSpecular.data,
                          StrideOf(passSpecular)};
  int32_t clusterCount = 0;
  if (gentle) {
    const GentleResult result = buffers.gentle->Run(images);
    if (!result.ok) return {Error::kOutOfMemory};
    clusterCount = result.highlightCount;
  } else {
    clusterCount = buffers.pass->Run(images, options.percentile, options.threshold);
  }
  if (passDiffuse.data != diffuse.data) CopyPicture(passDiffuse, diffuse);
  if (passSpecular.data != specular.data) CopyPicture(passSpecular, specular);
  return {Error::kNone, clusterCount};
}

}  // namespace

Separator::Separator() noexcept = default;
Separator::~Separator() = default;
Separator::Separator(Separator&&) noexcept = default;
Separator& Separator::operator=(Separator&&) noexcept = default;

void Separator::Release() noexcept { buffers_.reset(); }

Result Separator::Separate(const ConstImageView& input, const ImageView& diffuse,
                           const ImageView& specular, const Options& options) noexcept {
  try {
    if (const Result checked = CheckViews(input, diffuse, specular); !checked) return checked;
    if (const Error error = CheckOptions(options); error != Error::kNone) return Failed(error);
    if (buffers_ == nullptr) buffers_.reset(new (std::nothrow) Buffers);
    if (buffers_ == nullptr) return Failed(Error::kOutOfMemory);
    const Result result = SeparateChecked(*buffers_, input, diffuse, specular, options);
    // Buffers that could not be had are not kept half made.
    if (result.error == Error::kOutOfMemory) buffers_.reset();
    return result.error == Error::kNone ? result : Failed(result.error);
  } catch (const std::bad_alloc&) {
    buffers_.reset();
    return Failed(Error::kOutOfMemory);
  } catch (...) {
    buffers_.reset();
    return Failed(Error::kInternal);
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
  if (const char* problem = detail::ViewProblem(input, 3, detail::ViewRole::kInput)) {
    return Failed(Error::kInvalidImage, problem);
  }
  if (const Error error = CheckOptions(options); error != Error::kNone) return Failed(error);
  if (!SeparationSizeSupported(input.width, input.height)) return Failed(Error::kTooLarge);
  Image newDiffuse, newSpecular;
  // The diffuse picture in the input's own channel order, as the views take it.
  if (const Error error =
          Image::Create(input.width, input.height, 3, newDiffuse, input.channelOrder);
      error != Error::kNone) {
    return Failed(error);
  }
  if (const Error error = Image::Create(input.width, input.height, 1, newSpecular);
      error != Error::kNone) {
    return Failed(error);
  }
  const Result result = Separate(input, newDiffuse.view(), newSpecular.view(), options);
  if (result) {
    diffuse = std::move(newDiffuse);
    specular = std::move(newSpecular);
  }
  return result;
}

bool ReleaseThreads() noexcept {
  // Every arena of the library belongs to a pass or a call that has ended
  // or to a Separator; oneTBB ends its workers only when no arena and no
  // other thread still holds them, and says so.
  try {
    oneapi::tbb::task_scheduler_handle handle{oneapi::tbb::attach{}};
    return oneapi::tbb::finalize(handle, std::nothrow);
  } catch (...) {
    return false;
  }
}

}  // namespace highlights
