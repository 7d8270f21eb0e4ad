/*
 * Reads one picture, passes its bitmap to SeparateAndSave and encodes the results in the formats
 * the output names ask for. SeparateInFormats supplies the encoding as a callback, which takes the
 * alpha plane and colour profile from the decoded picture still held in its frame.
 * DefaultOutputFormat serves the earlier planning of output names and looks at no more than the
 * input's first 16 bytes.
 */
#include "app/format_run.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "image/replacing_file.h"

namespace highlights::app {
namespace {

namespace fmt = highlights::formats;

bool FormatHasAlpha(fmt::Format format) {
  return format == fmt::Format::kPng || format == fmt::Format::kTiff ||
         format == fmt::Format::kWebp;
}

// The output's format from its name; the command line has refused every
// name without a known extension.
fmt::Format OutputFormat(const std::string& path) {
  return fmt::FormatForPath(path).value_or(fmt::Format::kBmp);
}

}  // namespace

fmt::Format DefaultOutputFormat(const CommandLine& line, const std::string& input) {
  if (line.outputFormat) return *line.outputFormat;
  uint8_t signature[16];
  std::FILE* file = std::fopen(input.c_str(), "rb");
  if (file == nullptr) return fmt::Format::kBmp;
  const size_t got = std::fread(signature, 1, sizeof signature, file);
  std::fclose(file);
  // A short file fills only part of the buffer, so the view ends at `got`: a 5-byte file is judged
  // by 5 bytes, never by the uninitialised rest.
  const std::optional<fmt::Format> format = fmt::DetectFormat({signature, got});
  if (!format) return fmt::Format::kBmp;
  return fmt::IsLosslessFormat(*format) ? *format : fmt::Format::kPng;
}

FormatRun SeparateInFormats(const FileJob& job, const CommandLine& line,
                            highlights::TemporaryNames* temporaries,
                            SeparationWorkspace* workspace) {
  FormatRun run;
  std::unique_ptr<DibImage> spare;
  if (workspace != nullptr) {
    spare = workspace->TakeSpareBitmap();
    workspace->PrepareAheadOfReading(job.input.c_str(), line.threads, line.method);
  }
  // Without a workspace `spare` is null here.
  fmt::DecodedImage decoded = fmt::ReadImageFile(job.input.c_str(), std::move(spare));
  run.read = decoded.status;
  if (!run.read.ok()) return run;
  run.notes = decoded.notes;
  const bool diffuseHasAlpha = FormatHasAlpha(OutputFormat(job.diffusePath));
  if (!decoded.alpha.empty() && !diffuseHasAlpha) {
    // The reader's note that alpha was carried would be untrue for this diffuse format;
    // alphaLeftOut reports the loss instead.
    std::erase(run.notes, fmt::Note::kAlphaCarried);
    run.alphaLeftOut = true;
  }

  // The alpha plane and the colour profile belong to the diffuse picture;
  // the specular layer is a grey plane of its own.
  const OutputEncoder encode = [&](DibImage& image, const char* path,
                                   highlights::PendingOutput& output) {
    fmt::EncodeSettings settings{.quality = line.quality};
    // Compares the text, not the pointers. It tells the two outputs apart only because PlanOutputs
    // refuses a job whose outputs are the same file.
    if (job.diffusePath == path) {
      settings.alpha = decoded.alpha;
      settings.iccProfile = decoded.iccProfile;
    }
    const fmt::FormatStatus status =
        fmt::WriteImage(image, OutputFormat(path), output.stream(), settings);
    if (status.ok()) return;
    // A write failure's detail is already the system's reason.
    const std::string reason =
        status.error == fmt::FormatError::kWriteFailed ? status.detail : status.Describe();
    // The callback returns nothing, so a failed encoding is reported through the pending output.
    output.Fail(0, reason.c_str());
  };
  const SeparationRequest request{.inputPath = job.input.c_str(),
                                  .diffusePath = job.diffusePath.c_str(),
                                  .specularPath = job.specularPath.c_str(),
                                  .percentile = line.percentile,
                                  .clusterThreshold = line.clusterThreshold,
                                  .threads = line.threads,
                                  .method = line.method,
                                  .workspace = workspace};
  // Only the bitmap is moved out; `decoded` must outlive this call because `encode` refers to its
  // alpha and profile.
  run.outcome = SeparateAndSave(std::move(decoded.image), request, temporaries, encode);
  return run;
}

}  // namespace highlights::app
