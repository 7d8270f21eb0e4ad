// highlights: separates the specular highlights of BMP photographs in batch.
//
//   highlights INPUT.bmp... [--output-dir DIR] [--percentile P] [--threshold T]
//
// One line per file on stdout; errors, naming the file and the reason, on
// stderr. A failed file does not stop the batch. Exit status: 0 when every
// file succeeded, 1 when some failed, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/output_plan.h"
#include "separation/separation_run.h"

namespace {

using highlights::RunSeparation;
using highlights::RunStatus;
using highlights::RunStatusMessage;
using highlights::SeparationOutcome;

constexpr int kExitSuccess = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "highlights: %s\nTry 'highlights --help' for more information.\n",
               message.c_str());
  return kExitUsage;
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

// Reports one file's outcome; returns whether it succeeded.
bool Report(const FileJob& job, const SeparationOutcome& outcome, const std::string& progress,
            bool quiet) {
  const char* input = job.input.c_str();
  switch (outcome.status) {
    case RunStatus::kLoadFailed:
      std::fprintf(stderr, "highlights: %s%s: cannot read: %s\n", progress.c_str(), input,
                   LoadFailureReason(job.input, outcome).c_str());
      return false;
    case RunStatus::kTooLarge:
    case RunStatus::kOutOfMemory:
      std::fprintf(stderr, "highlights: %s%s: %dx%d: %s\n", progress.c_str(), input, outcome.width,
                   outcome.height, RunStatusMessage(outcome.status));
      return false;
    case RunStatus::kOk:
    case RunStatus::kSaveFailed:
      break;
  }
  if (!outcome.diffuseSaved) {
    std::fprintf(stderr, "highlights: %s%s: cannot write '%s': %s\n", progress.c_str(), input,
                 job.diffusePath.c_str(), outcome.diffuseError);
  }
  if (!outcome.specularSaved) {
    std::fprintf(stderr, "highlights: %s%s: cannot write '%s': %s\n", progress.c_str(), input,
                 job.specularPath.c_str(), outcome.specularError);
  }
  if (!quiet) {
    std::printf("%s%s: clusters %d, time %.3f s\n", progress.c_str(), input, outcome.clusterCount,
                outcome.seconds);
    std::fflush(stdout);
  }
  return outcome.status == RunStatus::kOk;
}

}  // namespace

int main(int argc, char** argv) {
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

  size_t failures = 0;
  const size_t total = plan.jobs.size();
  for (size_t i = 0; i < total; ++i) {
    const FileJob& job = plan.jobs[i];
    std::string progress;  // "[3/40] " in a batch, so that long runs show how far they are
    if (total > 1)
      progress.append("[")
          .append(std::to_string(i + 1))
          .append("/")
          .append(std::to_string(total))
          .append("] ");
    const SeparationOutcome outcome =
        RunSeparation({job.input.c_str(), job.diffusePath.c_str(), job.specularPath.c_str(),
                       line.percentile, line.clusterThreshold});
    if (!Report(job, outcome, progress, line.quiet)) ++failures;
  }
  return failures == 0 ? kExitSuccess : kExitSomeFailed;
}
