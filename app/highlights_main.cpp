// highlights: separates the specular highlights of photographs in batch.
//
//   highlights INPUT... [--output-dir DIR] [--format FMT] [--quality Q]
//              [--percentile P] [--threshold T] [--method M] [--threads N]
//
// Several files are separated at once (--threads, within a memory budget);
// one line per file on stdout as each is done, with its place in the input,
// a status line below them on a terminal, and a summary at the end naming
// the files that failed; errors, naming the file and the reason, on stderr.
// A failed file does not stop the batch.
// Exit status: 0 when every file succeeded, 1 when some failed, 2 for a
// usage error.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/batch_progress.h"
#include "app/batch_runner.h"
#include "app/command_line.h"
#include "app/file_separation.h"
#include "app/interrupt_cleanup.h"
#include "app/output_plan.h"
#include "app/standard_streams.h"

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

// One note line for the inputs given more than once.
void NoteRepeated(const std::vector<RepeatedInput>& repeated) {
  if (repeated.empty()) return;
  std::string names;
  for (const RepeatedInput& input : repeated) {
    if (!names.empty()) names += ", ";
    names += "'" + input.input + "'";
    if (input.input != input.first) names += " (as '" + input.first + "')";
  }
  std::fprintf(stderr, "highlights: note: separating once what is given again: %s\n",
               names.c_str());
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
  static SavedTerminal terminal;  // only its status line flag: stdin's settings stay as they are
  InstallInterruptCleanup(&temporaries, &terminal);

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
  // A picture on standard output leaves it to the picture: the reports go
  // to standard error then.
  const bool pictureOnStdout =
      line.diffusePath == kStandardStream || line.specularPath == kStandardStream;
  if (pictureOnStdout && isatty(STDOUT_FILENO)) {
    return UsageError("standard output is a terminal: send the picture to a file or a pipe");
  }
  const bool pictureOnStdin =
      std::find(line.inputs.begin(), line.inputs.end(), kStandardStream) != line.inputs.end();
  if (pictureOnStdin && isatty(STDIN_FILENO)) {
    return UsageError("standard input is a terminal: send a picture into it from a file or a pipe");
  }
  std::FILE* const reports = pictureOnStdout ? stderr : stdout;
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
  if (!line.quiet) {
    NoteRepeated(plan.repeated);
    NoteLeftOut(plan.leftOut);
  }

  const auto batchStart = std::chrono::steady_clock::now();
  const size_t total = plan.jobs.size();
  BatchSettings settings;
  settings.threads = line.threads;
  // Each file in work can hold two temporaries' names at once.
  settings.mostFiles = TemporaryRegistry::kSlots / 2;
  settings.budgetBytes = DefaultMemoryBudget();
  BatchProgress progress(total, !line.quiet && total > 1 && BatchProgress::StatusLineFits(reports),
                         reports, stderr, &terminal.statusLineShown);
  const size_t failures = RunBatch(
      total, settings,
      [&](size_t i) { return EstimatedPeakBytes(plan.jobs[i].input, line.maxPixels); },
      [&](size_t i, highlights::SeparationWorkspace& workspace) {
        return SeparateJob(plan.jobs[i], line, Progress(i, total), &temporaries, &workspace);
      },
      [&](size_t i, const FileReport& report) { progress.Finished(i, report); });
  const std::vector<size_t> failed = progress.End();
  if (!line.quiet) {
    std::string names;
    for (const size_t i : failed) {
      names += names.empty() ? " (" : ", ";
      names += plan.jobs[i].input;
    }
    if (!names.empty()) names += ")";
    std::fprintf(reports, "%zu separated, %zu failed%s, %.3f s in all\n", total - failures,
                 failures, names.c_str(), SecondsSince(batchStart));
  }
  return failures == 0 ? kExitSuccess : kExitSomeFailed;
}
