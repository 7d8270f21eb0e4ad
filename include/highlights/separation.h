// Separating a picture into its diffuse picture and its specular layer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "highlights/error.h"
#include "highlights/export.h"
#include "highlights/image.h"

namespace highlights {

// The separation method.
enum class Method : std::uint8_t {
  // "ratio": leader clustering of the highlight pixels' chromaticities, one
  // intensity ratio per cluster; every output byte defined by its stages.
  kRatio,
  // "gentle": takes out only what is clearly a highlight (less saturated
  // than a material of its hue found in the picture) and leaves every other
  // pixel as it is; ignores the percentile and the threshold.
  kGentle,
};

// The method of Options, of the command line and of the Python module when
// none is named.
inline constexpr Method kDefaultMethod = Method::kGentle;

// Every method, in the order of their values.
inline constexpr Method kMethods[] = {Method::kRatio, Method::kGentle};

// A method's name on the command line and in Python ("ratio", "gentle");
// empty for a value that is no method.
constexpr std::string_view MethodName(Method method) noexcept {
  switch (method) {
    case Method::kRatio:
      return "ratio";
    case Method::kGentle:
      return "gentle";
  }
  return {};
}

// The method of that name; none for a name that is no method's.
constexpr std::optional<Method> MethodNamed(std::string_view name) noexcept {
  for (const Method method : kMethods) {
    if (MethodName(method) == name) return method;
  }
  return std::nullopt;
}

struct Options {
  double percentile = 0.5;   // percentile of each cluster's intensity ratios, 0 to 1
  double threshold = 0.3;    // chromaticity distance that joins a cluster, above 0
  std::int32_t threads = 0;  // worker threads for one picture; 0: as many as the machine has
  Method method = kDefaultMethod;
  // The most pixels a picture file read by Read or SeparateFile may have:
  // a file whose header claims more is refused (kTooManyPixels) before any
  // pixel memory is taken. 0: no limit but kTooLarge's.
  std::uint64_t maxPixels = 250'000'000;
};

struct Result {
  Error error = Error::kNone;
  // The number of clusters found, or -1 when the clustering ran past its
  // limit of 100 clusters (every highlight pixel is then taken as fully
  // specular); for the gentle method the number of materials found. 0 on
  // error.
  std::int32_t clusterCount = 0;
  // Which check failed, in words: for kInvalidImage and kInvalidOutput the
  // view and what is wrong with it ("the input's stride is shorter than a
  // row"), for the other errors ErrorMessage(error); "" on success. Static
  // text, never null.
  const char* detail = "";

  explicit operator bool() const noexcept { return error == Error::kNone; }
};

// Separates the colour picture `input` into `diffuse` (3 channels, in its
// own channel and row order) and `specular` (1 channel), both of the
// input's width and height. The input is read completely before anything
// is written, so either output may share the input's buffer (to separate
// in place); the two outputs must not overlap. On error nothing is written.
// The same picture and options give the same bytes as the command-line
// tools, whatever the layouts and the thread count.
HIGHLIGHTS_API Result Separate(const ConstImageView& input, const ImageView& diffuse,
                               const ImageView& specular, const Options& options = {}) noexcept;

// Separates picture after picture with the same working buffers: they are
// kept between calls and made anew only when the picture's size changes,
// which saves their allocation (about 17 bytes a pixel) on every call after
// the first. The results are those of Separate. One separator serves one
// thread at a time; separators in different threads are independent.
class Separator {
 public:
  HIGHLIGHTS_API Separator() noexcept;
  HIGHLIGHTS_API ~Separator();
  HIGHLIGHTS_API Separator(Separator&&) noexcept;
  HIGHLIGHTS_API Separator& operator=(Separator&&) noexcept;

  // As the function Separate below, into the caller's buffers.
  HIGHLIGHTS_API Result Separate(const ConstImageView& input, const ImageView& diffuse,
                                 const ImageView& specular, const Options& options = {}) noexcept;

  // Gives the working buffers back to the system.
  HIGHLIGHTS_API void Release() noexcept;

  struct Buffers;  // defined inside the library

 private:
  std::unique_ptr<Buffers> buffers_;
};

// The same into images the library allocates (replacing what `diffuse` and
// `specular` held; on error both are left empty). The diffuse image comes
// in the input's channel order (Image::channelOrder()).
HIGHLIGHTS_API Result Separate(const ConstImageView& input, Image& diffuse, Image& specular,
                               const Options& options = {}) noexcept;

// Ends the worker threads that separations started, which otherwise stay
// waiting for the next separation (they take no CPU time, but a process
// that forks or is about to unload the library may want them gone). True
// once they have ended; false, with the threads left as they are, while
// they cannot be ended: a separation runs in another thread, a Separator
// keeps its buffers (Release it first), or the program runs oneTBB work of
// its own. A later separation starts them anew.
HIGHLIGHTS_API bool ReleaseThreads() noexcept;

}  // namespace highlights
