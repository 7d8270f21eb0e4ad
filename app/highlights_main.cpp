// highlights: separates the specular highlights of photographs in batch.
//
//   highlights INPUT... [--output-dir DIR] [--format FMT] [--quality Q]
//              [--percentile P] [--threshold T]
//
// One line per file on stdout and a summary at the end; errors, naming the
// file and the reason, on stderr. A failed file does not stop the batch.
// Exit status: 0 when every file succeeded, 1 when some failed, 2 for a
// usage error.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/format_run.h"
#include "app/interrupt_cleanup.h"
#include "app/output_plan.h"
#include "separation/separation_run.h"

namespace {

using namespace highlights::app;

constexpr int kExitSuccess = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "highlights: %s\nTry 'highlights --help' for more information.\n",
               message.c_str());
  return kExitUsage;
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
void ReportReadFailure(const std::string& where, const std::string& input,
                       const fmt::FormatStatus& status) {
  if (status.error == fmt::FormatError::kTooLarge) {  // as for a picture the separation refuses
    std::fprintf(stderr, "highlights: %s%s: %s\n", where.c_str(), status.detail.c_str(),
                 fmt::FormatErrorMessage(status.error));
    return;
  }
  std::fprintf(stderr, "highlights: %scannot read: %s\n", where.c_str(),
               ReadFailureReason(input, status).c_str());
}

// What the read did to the picture, once per file.
void ReportNotes(const std::string& where, const FormatRun& run) {
  for (const fmt::Note note : run.notes) {
    std::fprintf(stderr, "highlights: %snote: %s\n", where.c_str(), fmt::NoteMessage(note));
  }
  if (run.alphaLeftOut) {
    std::fprintf(stderr,
                 "highlights: %snote: the diffuse output's format has no alpha channel: the "
                 "input's alpha is left out\n",
                 where.c_str());
  }
}

void ReportWriteFailure(const char* where, const std::string& path, const char* reason) {
  if (reason[0] == '\0') return;  // complete, but held back with the other output
  std::fprintf(stderr, "highlights: %scannot write '%s': %s; neither output was replaced\n", where,
               path.c_str(), reason);
}

// Reports one file's outcome; returns whether it was separated (both
// outputs in place). A file is reported as separated or as failed, never
// both.
bool Report(const FileJob& job, const FormatRun& run, const std::string& progress,
            double fileSeconds, bool quiet) {
  const std::string where = progress + job.input + ": ";
  if (!run.read.ok()) {
    ReportReadFailure(where, job.input, run.read);
    return false;
  }
  if (!quiet) ReportNotes(where, run);
  const SeparationOutcome& outcome = run.outcome;
  switch (outcome.status) {
    case RunStatus::kLoadFailed:  // not from a picture already read
      return false;
    case RunStatus::kTooLarge:
    case RunStatus::kOutOfMemory:
      std::fprintf(stderr, "highlights: %s%dx%d: %s\n", where.c_str(), outcome.width,
                   outcome.height, RunStatusMessage(outcome.status));
      return false;
    case RunStatus::kOk:
    case RunStatus::kSaveFailed:
      break;
  }
  if (!outcome.hasColour) {
    std::fprintf(stderr,
                 "highlights: %swarning: the image has no colour (every pixel is grey), so it "
                 "cannot be separated by colour: its bright areas are taken as highlights\n",
                 where.c_str());
  }
  if (outcome.status != RunStatus::kOk) {
    ReportWriteFailure(where.c_str(), job.diffusePath, outcome.diffuseError);
    ReportWriteFailure(where.c_str(), job.specularPath, outcome.specularError);
    return false;
  }
  if (!quiet) {
    std::printf("%s%s: clusters %d, %.3f s in all, separation %.3f s\n", progress.c_str(),
                job.input.c_str(), outcome.clusterCount, fileSeconds, outcome.seconds);
    std::fflush(stdout);
  }
  return true;
}

// One note line for the inputs that this run writes as outputs of others.
void NoteLeftOut(const std::vector<LeftOutInput>& leftOut) {
  if (leftOut.empty()) return;
  std::string names;
  for (const LeftOutInput& input : leftOut) {
    if (!names.empty()) names += ", ";
    names += "'" + input.input + "' (of '" + input.writtenFor + "')";
  }
  std::fprintf(stderr, "highlights: note: leaving out %zu input%s that this run writes anew: %s\n",
               leftOut.size(), leftOut.size() == 1 ? "" : "s", names.c_str());
}

std::string Progress(size_t index, size_t total) {
  if (total <= 1) return "";
  char text[64];  // built in place: GCC 12 warns falsely on a chain of string additions here
  std::snprintf(text, sizeof text, "[%zu/%zu] ", index + 1, total);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Static: the signal handler may reach it until the very end.
  static TemporaryRegistry temporaries;
  InstallInterruptCleanup(&temporaries, nullptr);

  const ParseResult parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) return UsageError(parsed.error);
  const CommandLine& line = parsed.commandLine;
  if (line.showHelp) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitSuccess;
  }
  if (line.showVersion) {
    std::printf("highlights %s\n", HIGHLIGHTS_VERSION);
    return kExitSuccess;
  }

  const OutputPlan plan = PlanOutputs(line);
  if (!plan.error.empty()) return UsageError(plan.error);
  if (!line.outputDir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(line.outputDir, error);
    if (error) {
      std::fprintf(stderr, "highlights: cannot create the output directory '%s': %s\n",
                   line.outputDir.c_str(), error.message().c_str());
      return kExitSomeFailed;
    }
  }
  // Before any work: a folder that cannot take the outputs fails the run
  // now, not after every separation.
  const std::vector<std::string> folderProblems = CheckOutputFolders(plan);
  for (const std::string& problem : folderProblems) {
    std::fprintf(stderr, "highlights: %s\n", problem.c_str());
  }
  if (!folderProblems.empty()) return kExitSomeFailed;
  if (!line.quiet) NoteLeftOut(plan.leftOut);

  const auto batchStart = std::chrono::steady_clock::now();
  size_t failures = 0;
  const size_t total = plan.jobs.size();
  for (size_t i = 0; i < total; ++i) {
    const FileJob& job = plan.jobs[i];
    const auto fileStart = std::chrono::steady_clock::now();
    const FormatRun run = SeparateInFormats(job, line, &temporaries);
    if (!Report(job, run, Progress(i, total), SecondsSince(fileStart), line.quiet)) {
      ++failures;
    }
  }
  if (!line.quiet) {
    std::printf("%zu separated, %zu failed, %.3f s in all\n", total - failures, failures,
                SecondsSince(batchStart));
  }
  return failures == 0 ? kExitSuccess : kExitSomeFailed;
}
