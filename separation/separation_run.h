// The whole separation of one file: load, convert, one timed pass, save.
//
// Both executables go through RunSeparation; each prints its own report from
// the outcome. Nothing here prints.
#pragma once

#include <cstdint>
#include <memory>

class DibImage;

namespace highlights {

enum class RunStatus {
  kOk,           // both outputs saved
  kLoadFailed,   // the input could not be opened or decoded
  kTooLarge,     // the image exceeds the sizes the separation handles
  kOutOfMemory,  // a working buffer could not be allocated
  kSaveFailed,   // one output or both could not be saved
};

// A short description of a status, for messages.
const char* RunStatusMessage(RunStatus status);

struct SeparationRequest {
  const char* inputPath;
  const char* diffusePath;   // receives the diffuse image, 24-bit
  const char* specularPath;  // receives the specular layer, 8-bit grey
  double percentile;
  double clusterThreshold;
  int threads = 0;  // threads of the pass; 0: the CPUs this process may run on
};

struct SeparationOutcome {
  RunStatus status = RunStatus::kOk;
  int32_t width = 0;
  int32_t height = 0;
  int32_t clusterCount = 0;
  double seconds = 0.0;  // elapsed time of the separation pass alone
  bool diffuseSaved = false;
  bool specularSaved = false;
  char inputError[256] = {};     // the decoder's reason when the load failed
  char diffuseError[256] = {};   // why the diffuse output was not saved
  char specularError[256] = {};  // why the specular output was not saved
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

// Loads request.inputPath, separates it and saves the outputs as BMP files.
SeparationOutcome RunSeparation(const SeparationRequest& request);

// Separates an image that is already loaded (request.inputPath only names
// it) and hands the outputs to `writer`. The image may be changed or reused
// for an output.
SeparationOutcome SeparateLoadedImage(std::unique_ptr<DibImage> inputImage,
                                      const SeparationRequest& request, OutputWriter& writer);

}  // namespace highlights
