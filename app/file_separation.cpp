#include "app/file_separation.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/standard_streams.h"
#include "files/picture_files.h"
#include "image/formats/image_formats.h"
#include "image/replacing_file.h"
#include "separation/separation_run.h"

namespace highlights::app {
namespace {

// Appends printf-formatted text to `text`.
__attribute__((format(printf, 2, 3))) void Append(std::string& text, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (length > 0) {
    const size_t start = text.size();
    text.resize(start + static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data() + start, static_cast<size_t>(length) + 1, format, again);
    text.resize(start + static_cast<size_t>(length));
  }
  va_end(again);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace fmt = highlights::formats;

// Reports a file that could not be read: a picture the separation refuses
// by its size as one it refused after the read.
void ReportReadFailure(std::string& err, const std::string& where, const files::FileRun& run) {
  if (run.read.error == fmt::FormatError::kTooLarge ||
      run.read.error == fmt::FormatError::kTooManyPixels) {
    Append(err, "highlights: %s%s\n", where.c_str(), run.reason.c_str());
    return;
  }
  Append(err, "highlights: %scannot read: %s\n", where.c_str(), run.reason.c_str());
}

// What the read did to the picture, once per file.
void ReportNotes(std::string& err, const std::string& where, const files::FileRun& run) {
  for (const fmt::Note note : run.notes) {
    Append(err, "highlights: %snote: %s\n", where.c_str(), fmt::NoteMessage(note));
  }
  if (run.alphaLeftOut) {
    Append(err,
           "highlights: %snote: the diffuse output's format has no alpha channel: the "
           "input's alpha is left out\n",
           where.c_str());
  }
}

void ReportWriteFailure(std::string& err, const char* where, const std::string& path,
                        const char* reason) {
  if (reason[0] == '\0') return;  // complete, but held back with the other output
  Append(err, "highlights: %s%s\n", where, files::WriteFailureText(path, reason).c_str());
}

// Reports one file's outcome. A file is reported as separated or as
// failed, never both.
FileReport Report(const FileJob& job, const files::FileRun& run, const std::string& progress,
                  double fileSeconds, const CommandLine& line) {
  const bool quiet = line.quiet;
  FileReport report;
  const std::string where = progress + InputDisplayName(job.input) + ": ";
  if (!run.read.ok()) {
    ReportReadFailure(report.errorText, where, run);
    return report;
  }
  if (!quiet) ReportNotes(report.errorText, where, run);
  const SeparationOutcome& outcome = run.outcome;
  switch (run.error) {
    case Error::kNone:
    case Error::kWriteFailed:
      break;
    default:  // the picture as read was refused: too large, or no memory for it
      Append(report.errorText, "highlights: %s%s\n", where.c_str(), run.reason.c_str());
      return report;
  }
  // The gentle method leaves a picture without colour as it is; only the
  // ratio method takes its bright areas as highlights.
  if (!outcome.hasColour && line.method == Method::kRatio) {
    Append(report.errorText,
           "highlights: %swarning: the image has no colour (every pixel is grey), so it "
           "cannot be separated by colour: its bright areas are taken as highlights "
           "(--method gentle leaves such a picture as it is)\n",
           where.c_str());
  }
  if (run.error != Error::kNone) {
    ReportWriteFailure(report.errorText, where.c_str(), job.diffusePath, outcome.diffuseError);
    ReportWriteFailure(report.errorText, where.c_str(), job.specularPath, outcome.specularError);
    return report;
  }
  report.separated = true;
  if (!quiet) {
    // The gentle method counts the highlights it took out, the ratio
    // method its clusters.
    const char* counted = line.method == Method::kGentle ? "highlights" : "clusters";
    Append(report.outputText, "%s%s: %s %d, %.3f s in all, separation %.3f s\n", progress.c_str(),
           InputDisplayName(job.input).c_str(), counted, outcome.clusterCount, fileSeconds,
           outcome.seconds);
  }
  return report;
}

// Where an output named "-" is written before it is copied to standard
// output: a file of this process's own in the system's temporary folder,
// with the extension of the format asked for.
std::string StandardOutputStandIn(const CommandLine& line) {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  path += "/highlights-" + std::to_string(getpid()) + "-stdout.";
  path += fmt::FormatExtension(line.outputFormat.value_or(fmt::Format::kPng));
  return path;
}

}  // namespace

FileReport SeparateJob(const FileJob& job, const CommandLine& line, const std::string& progress,
                       TemporaryNames* temporaries, SeparationWorkspace* workspace) {
  const auto fileStart = std::chrono::steady_clock::now();
  // A stream is read into memory first: the readers look at its first
  // bytes and then seek.
  MemoryFile memory;
  std::string inputPath = job.input;
  if (IsStreamInput(job.input)) {
    const std::string problem = memory.ReadAll(job.input, MostStreamBytes(line.maxPixels));
    if (!problem.empty()) {
      FileReport report;
      Append(report.errorText, "highlights: %s%s: cannot read: %s\n", progress.c_str(),
             InputDisplayName(job.input).c_str(), problem.c_str());
      return report;
    }
    inputPath = memory.path();
  }
  // An output to standard output is written in full first, as any other,
  // and copied there once the picture is separated; its stand-in is a
  // temporary the signal handler knows of.
  std::string diffusePath = job.diffusePath, specularPath = job.specularPath;
  std::string standIn;
  bool standInNamed = false;  // told to the signal handler
  for (std::string* path : {&diffusePath, &specularPath}) {
    if (*path != kStandardStream) continue;
    standIn = *path = StandardOutputStandIn(line);
    standInNamed = temporaries != nullptr && temporaries->Add(standIn.c_str());
  }
  const SeparationRequest request{.inputPath = inputPath.c_str(),
                                  .diffusePath = diffusePath.c_str(),
                                  .specularPath = specularPath.c_str(),
                                  .percentile = line.percentile,
                                  .clusterThreshold = line.clusterThreshold,
                                  .threads = line.threads,
                                  .method = line.method,
                                  .workspace = workspace};
  const files::FileRun run = files::SeparatePictureFile(
      request, line.quality, {.maxPixels = line.maxPixels, .name = "--max-pixels"}, temporaries,
      line.stripMetadata ? files::Metadata::kStripped : files::Metadata::kCarried, line.pngLevel);
  FileReport report = Report(job, run, progress, SecondsSince(fileStart), line);
  if (!standIn.empty()) {
    if (report.separated) {
      const std::string problem = CopyToStandardOutput(standIn);
      if (!problem.empty()) {
        report.separated = false;
        Append(report.errorText, "highlights: %s%s: cannot write standard output: %s\n",
               progress.c_str(), InputDisplayName(job.input).c_str(), problem.c_str());
      }
    }
    unlink(standIn.c_str());
    if (standInNamed) temporaries->Remove(standIn.c_str());
  }
  return report;
}

uint64_t EstimatedPeakBytes(const std::string& path, uint64_t maxPixels) {
  // The separation's working planes, the input and both outputs come to
  // less than 32 bytes a pixel; the read comes before them and may take
  // more than that for a small picture (its reader's working memory). A
  // picture whose size its headers do not tell is taken to hold at least 4
  // pixels a byte, as compressed formats do, and one its reader refuses
  // from the header takes nothing more than its file.
  constexpr uint64_t kBytesPerPixel = 32;
  constexpr uint64_t kPixelsPerUnknownByte = 4;
  std::error_code error;
  const uint64_t fileBytes = std::filesystem::file_size(path, error);
  if (error) return 0;  // fails at once when it is read
  const std::optional<fmt::PictureSize> size = fmt::ReadPictureSize(path.c_str());
  const auto peak = [&](uint64_t width, uint64_t height) {
    return std::max(width * height * kBytesPerPixel, fmt::EstimatedReadBytes(width, height)) +
           fileBytes;
  };
  if (!size) return peak(fileBytes * kPixelsPerUnknownByte, 1);
  const uint64_t pixels = uint64_t{size->width} * size->height;
  if (!fmt::PictureSizeAccepted(size->width, size->height) ||
      (maxPixels != 0 && pixels > maxPixels)) {
    return fileBytes;
  }
  return peak(size->width, size->height);
}

}  // namespace highlights::app
