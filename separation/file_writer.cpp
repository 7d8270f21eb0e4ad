// The outputs of a run saved as files: each written into a temporary beside
// its target, both put in place together once both are complete.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "image/dib_image.h"
#include "image/replacing_file.h"
#include "separation/separation_run.h"

namespace highlights {
namespace {

void CopyText(char (&destination)[256], const char* text) {
  std::snprintf(destination, sizeof destination, "%s", text);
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

}  // namespace highlights
