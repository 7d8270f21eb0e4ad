#include "app/file_separation.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/format_run.h"
#include "image/formats/image_formats.h"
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

// Why a file could not be read: the system's or the library's own reason
// where there is one ("No such file or directory", "Premature end of JPEG
// file"), else what the reader says ("not an image format this tool reads").
std::string ReadFailureReason(const std::string& input, const fmt::FormatStatus& status) {
  std::error_code ignored;
  if (std::filesystem::is_directory(input, ignored)) return "is a directory";
  const bool ownReason =
      status.error == fmt::FormatError::kCannotOpen || status.error == fmt::FormatError::kDamaged;
  return ownReason && !status.detail.empty() ? status.detail : status.Describe();
}

// Reports a file that could not be read.
void ReportReadFailure(std::string& err, const std::string& where, const std::string& input,
                       const fmt::FormatStatus& status) {
  if (status.error == fmt::FormatError::kTooLarge) {  // as for a picture the separation refuses
    Append(err, "highlights: %s%s: %s\n", where.c_str(), status.detail.c_str(),
           fmt::FormatErrorMessage(status.error));
    return;
  }
  Append(err, "highlights: %scannot read: %s\n", where.c_str(),
         ReadFailureReason(input, status).c_str());
}

// What the read did to the picture, once per file.
void ReportNotes(std::string& err, const std::string& where, const FormatRun& run) {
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
  Append(err, "highlights: %scannot write '%s': %s; neither output was replaced\n", where,
         path.c_str(), reason);
}

// Reports one file's outcome. A file is reported as separated or as
// failed, never both.
FileReport Report(const FileJob& job, const FormatRun& run, const std::string& progress,
                  double fileSeconds, const CommandLine& line) {
  const bool quiet = line.quiet;
  FileReport report;
  const std::string where = progress + job.input + ": ";
  if (!run.read.ok()) {
    ReportReadFailure(report.err, where, job.input, run.read);
    return report;
  }
  if (!quiet) ReportNotes(report.err, where, run);
  const SeparationOutcome& outcome = run.outcome;
  switch (outcome.status) {
    case RunStatus::kLoadFailed:  // not from a picture already read
      return report;
    case RunStatus::kTooLarge:
    case RunStatus::kOutOfMemory:
      Append(report.err, "highlights: %s%dx%d: %s\n", where.c_str(), outcome.width, outcome.height,
             RunStatusMessage(outcome.status));
      return report;
    case RunStatus::kOk:
    case RunStatus::kSaveFailed:
      break;
  }
  // The gentle method leaves a picture without colour as it is; only the
  // default one takes its bright areas as highlights.
  if (!outcome.hasColour && line.method == SeparationMethod::kDefault) {
    Append(report.err,
           "highlights: %swarning: the image has no colour (every pixel is grey), so it "
           "cannot be separated by colour: its bright areas are taken as highlights\n",
           where.c_str());
  }
  if (outcome.status != RunStatus::kOk) {
    ReportWriteFailure(report.err, where.c_str(), job.diffusePath, outcome.diffuseError);
    ReportWriteFailure(report.err, where.c_str(), job.specularPath, outcome.specularError);
    return report;
  }
  report.separated = true;
  if (!quiet) {
    Append(report.out, "%s%s: clusters %d, %.3f s in all, separation %.3f s\n", progress.c_str(),
           job.input.c_str(), outcome.clusterCount, fileSeconds, outcome.seconds);
  }
  return report;
}

}  // namespace

FileReport SeparateFile(const FileJob& job, const CommandLine& line, const std::string& progress,
                        TemporaryNames* temporaries, SeparationWorkspace* workspace) {
  const auto fileStart = std::chrono::steady_clock::now();
  const FormatRun run = SeparateInFormats(job, line, temporaries, workspace);
  return Report(job, run, progress, SecondsSince(fileStart), line);
}

uint64_t EstimatedPeakBytes(const std::string& path) {
  // The separation's working planes, the input and both outputs come to
  // less than 32 bytes a pixel; a picture whose size its headers do not
  // tell is taken to hold at least 4 pixels a byte, as compressed formats
  // do, and one its reader refuses from the header takes nothing more than
  // its file.
  constexpr uint64_t kBytesPerPixel = 32;
  constexpr uint64_t kPixelsPerUnknownByte = 4;
  std::error_code error;
  const uint64_t fileBytes = std::filesystem::file_size(path, error);
  if (error) return 0;  // fails at once when it is read
  const std::optional<fmt::PictureSize> size = fmt::ReadPictureSize(path.c_str());
  if (!size) return fileBytes * kPixelsPerUnknownByte * kBytesPerPixel + fileBytes;
  if (!fmt::PictureSizeAccepted(size->width, size->height)) return fileBytes;
  return uint64_t{size->width} * size->height * kBytesPerPixel + fileBytes;
}

}  // namespace highlights::app
