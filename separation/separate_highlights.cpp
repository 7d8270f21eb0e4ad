/*
 * Runs one separation from file to file, reports the outcome on the console and turns it into an
 * exit code: 0 for success, -1 when the input cannot be loaded, -2 for other failures. Failures
 * before any output return at once, without waiting for a key.
 */
#include "separation/separate_highlights.h"

#include <cstdio>

#include "separation/separation_run.h"

namespace highlights {

int SeparateHighlights(const char* inputPath, const char* diffusePath, const char* specularPath,
                       double percentile, double clusterThreshold) {
  const SeparationOutcome outcome =
      RunSeparation({inputPath, diffusePath, specularPath, percentile, clusterThreshold});

  switch (outcome.status) {
    case RunStatus::kLoadFailed:
      std::printf("Cannot open image '%s'! \n", inputPath);
      return -1;
    case RunStatus::kTooLarge:
    case RunStatus::kOutOfMemory:
      std::fprintf(stderr, "%s: %dx%d: %s\n", inputPath, outcome.width, outcome.height,
                   RunStatusMessage(outcome.status));
      return -2;
    case RunStatus::kOk:
    case RunStatus::kSaveFailed:
      // A failed save still has a cluster count and a time to report, so it goes on to the normal
      // ending and differs only in its messages and the final -2.
      break;
  }

  if (!outcome.specularSaved) {
    std::fprintf(stderr, "Cannot save '%s': %s\n", specularPath, outcome.specularError);
  }
  if (!outcome.diffuseSaved) {
    std::fprintf(stderr, "Cannot save '%s': %s\n", diffusePath, outcome.diffuseError);
  }
  std::printf("Clusters: %d\t", outcome.clusterCount);
  std::printf("Time (s): %.3f\n", outcome.seconds);
  std::printf("Press any to exit.");
  std::fflush(stdout);
  std::getchar();
  return outcome.status == RunStatus::kOk ? 0 : -2;
}

}  // namespace highlights
