// The whole separation of one file: load, convert, one timed pass, save.
//
// Both executables go through RunSeparation; each prints its own report from
// the outcome. Nothing here prints.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "highlights/error.h"
#include "highlights/separation.h"

class DibImage;

namespace highlights {
class PendingOutput;
class SeparationPass;
class TemporaryNames;

// What a run keeps for the next picture: the pass with its prepared,
// mapped planes and the specular bitmap, both reused as they are when the
// next picture has the same size (so that it maps no new memory), and
// replaced, the old ones released first, when it has another size (so a
// much smaller picture does not keep a large one's memory). Also the input
// bitmap of the last run, which the next read may decode into. One
// workspace serves one run at a time: a batch keeps one per file in work.
class SeparationWorkspace {
 public:
  SeparationWorkspace();
  ~SeparationWorkspace();
  SeparationWorkspace(const SeparationWorkspace&) = delete;
  SeparationWorkspace& operator=(const SeparationWorkspace&) = delete;

  // About the memory it holds: what a batch counts against its budget
  // while the workspace waits for its next picture.
  uint64_t HeldBytes() const;
  // Releases everything it holds.
  void Clear();
  // The input bitmap the last run left, for the next read to decode into
  // (null when there is none); the workspace no longer holds it.
  std::unique_ptr<DibImage> TakeSpareBitmap();

  // For the run: the pass for `threads` threads, prepared for the size;
  // null when memory runs out.
  SeparationPass* PreparedPass(int threads, int32_t width, int32_t height);
  // For the run: a cleared 8-bit grey bitmap of the size, or one of the
  // size that the last run left (the pass writes every pixel of it and
  // never its padding, which stays 0); null when memory runs out.
  DibImage* SpecularBitmap(int32_t width, int32_t height);
  // For the run: keeps `input` for the next read.
  void KeepSpareBitmap(std::unique_ptr<DibImage> input);

  // Before the picture is read, once its size is known from its header:
  // prepares the pass and the specular bitmap on a thread of its own, so
  // that their memory is mapped while the picture is read and decoded.
  // Whatever comes next waits for it; PreparedPass and SpecularBitmap then
  // find them ready when the picture has that size. Only a hint: without
  // the thread nothing is done ahead.
  void PrepareAhead(int threads, int32_t width, int32_t height, bool withPass);
  // The same for the picture of the file at `path` where it is a BMP file
  // whose bytes bound its size (see DibImageBMP::ReadPictureSize); the
  // other formats' headers may claim any size, and nothing is done ahead.
  void PrepareAheadOfReading(const char* path, int threads, Method method);

 private:
  void FinishPreparing() const;
  void Release();  // Clear, on the preparing thread too
  SeparationPass* PreparePass(int threads, int32_t width, int32_t height);
  DibImage* MakeSpecularBitmap(int32_t width, int32_t height);

  mutable std::thread preparing_;  // joined by whatever comes next
  std::unique_ptr<SeparationPass> pass_;
  int passThreads_ = -1;
  int32_t passWidth_ = -1;
  int32_t passHeight_ = -1;
  std::unique_ptr<DibImage> specular_;
  std::unique_ptr<DibImage> spare_;
};

struct SeparationRequest {
  const char* inputPath;
  const char* diffusePath;   // receives the diffuse image, 24-bit
  const char* specularPath;  // receives the specular layer, 8-bit grey
  double percentile;
  double clusterThreshold;
  int threads = 0;  // threads of the pass; 0: the CPUs this process may run on
  Method method = Method::kDefault;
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
