// The whole separation of one file: load, convert, one timed pass, save.
//
// Both executables go through RunSeparation; each prints its own report from
// the outcome. Nothing here prints.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class DibImage;

namespace highlights {
class PendingOutput;
class TemporaryNames;

enum class RunStatus {
  kOk,           // both outputs saved
  kLoadFailed,   // the input could not be opened or decoded
  kTooLarge,     // the image exceeds the sizes the separation handles
  kOutOfMemory,  // a working buffer could not be allocated
  kSaveFailed,   // an output could not be written: neither replaced anything
};

// A short description of a status, for messages.
const char* RunStatusMessage(RunStatus status);

// Which separation the run performs.
enum class SeparationMethod {
  kDefault,  // the clustering method, every output byte defined by its stages
  kGentle,   // takes out only clear highlights, leaves the rest as it is
             // (separation/gentle_separation.h); ignores the two parameters
};

struct SeparationRequest {
  const char* inputPath;
  const char* diffusePath;   // receives the diffuse image, 24-bit
  const char* specularPath;  // receives the specular layer, 8-bit grey
  double percentile;
  double clusterThreshold;
  int threads = 0;  // threads of the pass; 0: the CPUs this process may run on
  SeparationMethod method = SeparationMethod::kDefault;
};

struct SeparationOutcome {
  RunStatus status = RunStatus::kOk;
  int32_t width = 0;
  int32_t height = 0;
  int32_t clusterCount = 0;
  double seconds = 0.0;  // elapsed time of the separation pass alone
  // Whether the image has colour: false when every pixel has three equal
  // samples, which leaves the separation nothing but brightness to go by.
  // Set by RunSeparation.
  bool hasColour = true;
  // Both true or both false after RunSeparation: the outputs are put in
  // place together, once both are complete.
  bool diffuseSaved = false;
  bool specularSaved = false;
  char inputError[256] = {};  // the decoder's reason when the load failed
  // Why an output was not written (the system's reason where there is one);
  // empty for an output that was complete but not put in place because the
  // other one failed.
  char diffuseError[256] = {};
  char specularError[256] = {};
};

// Where the two result bitmaps go. RunSeparation saves them as files; a
// caller that wants them elsewhere (in memory, say) supplies its own.
class OutputWriter {
 public:
  virtual ~OutputWriter() = default;
  // Stores `image` under `path`. False, with the reason in `error`, when it
  // could not be stored.
  virtual bool Write(DibImage& image, const char* path, char (&error)[256]) = 0;
};

// The largest image the separation handles: width and height at most 65535
// and 3 x width x height within 32 bits.
bool SeparationSizeSupported(int32_t width, int32_t height);

// Loads request.inputPath, separates it and saves the outputs as BMP files:
// each to a temporary in its folder, both put in place only when both are
// complete, so that a failure replaces neither. `temporaries`, when given,
// is told the name of every temporary while it has one.
SeparationOutcome RunSeparation(const SeparationRequest& request,
                                highlights::TemporaryNames* temporaries = nullptr);

// Encodes one output bitmap into the temporary of the file `path`; on a
// failure it records the reason in the output (PendingOutput::Fail).
using OutputEncoder =
    std::function<void(DibImage& image, const char* path, highlights::PendingOutput& output)>;

// Whether any pixel has samples that differ (palette images by the entries
// their pixels use); an image without pixels counts as coloured.
bool HasColour(const DibImage& image);

// Separates an image that is already loaded and saves the outputs as
// RunSeparation does (temporaries, put in place both or neither), each one
// encoded by `encode`. Sets hasColour from the image.
SeparationOutcome SeparateAndSave(std::unique_ptr<DibImage> inputImage,
                                  const SeparationRequest& request,
                                  highlights::TemporaryNames* temporaries,
                                  const OutputEncoder& encode);

// Separates an image that is already loaded (request.inputPath only names
// it) and hands the outputs to `writer`. The image may be changed or reused
// for an output.
SeparationOutcome SeparateLoadedImage(std::unique_ptr<DibImage> inputImage,
                                      const SeparationRequest& request, OutputWriter& writer);

}  // namespace highlights
