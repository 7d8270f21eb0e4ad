// The whole separation of one file: load, convert, one timed pass, save.
//
// Both executables go through RunSeparation; each prints its own report from
// the outcome. Nothing here prints.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "highlights/error.h"
#include "highlights/separation.h"
#include "separation/separation_workspace.h"

namespace highlights {
class DibImage;
class PendingOutput;
class TemporaryNames;

struct SeparationRequest {
  const char* inputPath;
  const char* diffusePath;   // receives the diffuse image, 24-bit
  const char* specularPath;  // receives the specular layer, 8-bit grey; "": none is written
  double percentile;
  double clusterThreshold;
  int threads = 0;  // threads of the pass; 0: the CPUs this process may run on
  Method method = Method::kRatio;  // the fixed-path tool's; the others name theirs
  // Where the run takes its pass and bitmaps from and leaves them for the
  // next picture; null: the run makes its own and releases them.
  SeparationWorkspace* workspace = nullptr;
};

struct SeparationOutcome {
  // kNone when both outputs are saved; kReadFailed when the input could not
  // be opened or decoded, kTooLarge for a picture beyond the sizes the
  // separation handles, kOutOfMemory when a working buffer could not be
  // allocated, kWriteFailed when an output could not be written (neither
  // then replaced anything).
  Error error = Error::kNone;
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
  // Whether the two outputs may be written from two threads at once.
  virtual bool WritesBothAtOnce() const { return false; }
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
