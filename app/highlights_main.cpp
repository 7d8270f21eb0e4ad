// highlights: separates the specular highlights of BMP photographs in batch.
//
//   highlights INPUT.bmp... [--output-dir DIR] [--percentile P] [--threshold T]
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

// Why a file could not be loaded: the decoder's reason when it read
// something, else what the system says about opening it.
std::string LoadFailureReason(const std::string& input, const SeparationOutcome& outcome) {
  std::error_code ignored;
  if (std::filesystem::is_directory(input, ignored)) return "is a directory";
  if (outcome.inputError[0] != '\0') return outcome.inputError;
  std::FILE* file = std::fopen(input.c_str(), "rb");
  if (file == nullptr) return std::strerror(errno);
  std::fclose(file);
  return "cannot read the file";
}

void ReportWriteFailure(const char* where, const std::string& path, const char* reason) {
  if (reason[0] == '\0') return;  // complete, but held back with the other output
  std::fprintf(stderr, "highlights: %scannot write '%s': %s; neither output was replaced\n", where,
               path.c_str(), reason);
}

// Reports one file's outcome; returns whether it was separated (both
// outputs in place). A file is reported as separated or as failed, never
// both.
bool Report(const FileJob& job, const SeparationOutcome& outcome, const std::string& progress,
            double fileSeconds, bool quiet) {
  const std::string where = progress + job.input + ": ";
  switch (outcome.status) {
    case RunStatus::kLoadFailed:
      std::fprintf(stderr, "highlights: %scannot read: %s\n", where.c_str(),
                   LoadFailureReason(job.input, outcome).c_str());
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
    const SeparationOutcome outcome =
        RunSeparation({job.input.c_str(), job.diffusePath.c_str(), job.specularPath.c_str(),
                       line.percentile, line.clusterThreshold},
                      &temporaries);
    if (!Report(job, outcome, Progress(i, total), SecondsSince(fileStart), line.quiet)) {
      ++failures;
    }
  }
  if (!line.quiet) {
    std::printf("%zu separated, %zu failed, %.3f s in all\n", total - failures, failures,
                SecondsSince(batchStart));
  }
  return failures == 0 ? kExitSuccess : kExitSomeFailed;
}
