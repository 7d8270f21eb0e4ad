#include "app/console_tool.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "files/picture_files.h"
#include "separation/separation_run.h"

namespace highlights::app {

namespace {

// One key from a terminal, without waiting for Enter: canonical mode and
// echo are off for this one read. The settings go back afterwards, and the
// copy in `saved` lets a signal handler restore them if the wait is cut.
void ReadKeyFromTerminal(SavedTerminal& saved) {
  if (tcgetattr(STDIN_FILENO, &saved.settings) != 0) {
    std::getchar();
    return;
  }
  termios raw = saved.settings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  saved.changed = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved.settings);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  saved.changed = 0;
}

void WaitForKey(SavedTerminal* terminal) {
  if (isatty(STDIN_FILENO)) {
    SavedTerminal local;
    ReadKeyFromTerminal(terminal != nullptr ? *terminal : local);
    return;
  }
  std::getchar();
}

}  // namespace

int SeparateHighlights(const char* inputPath, const char* diffusePath, const char* specularPath,
                       double percentile, double clusterThreshold, const ConsoleHooks& hooks) {
  // The ratio method whatever the other tools' default: this tool's
  // outputs are the reference ones.
  const SeparationOutcome outcome = RunSeparation({.inputPath = inputPath,
                                                   .diffusePath = diffusePath,
                                                   .specularPath = specularPath,
                                                   .percentile = percentile,
                                                   .clusterThreshold = clusterThreshold,
                                                   .method = Method::kRatio},
                                                  hooks.temporaries);

  switch (outcome.error) {
    case Error::kReadFailed:
      std::printf("Cannot open image '%s'! \n", inputPath);
      return -1;
    case Error::kNone:
    case Error::kWriteFailed:
      break;
    default:  // too large, or no memory for it
      std::fprintf(stderr, "%s: %dx%d: %s\n", inputPath, outcome.width, outcome.height,
                   files::ErrorText(outcome.error));
      return -2;
  }

  if (!outcome.hasColour) {
    std::fprintf(stderr,
                 "%s: the image has no colour (every pixel is grey), so it cannot be separated "
                 "by colour: its bright areas are taken as highlights\n",
                 inputPath);
  }
  if (outcome.specularError[0] != '\0') {
    std::fprintf(stderr, "Cannot save '%s': %s\n", specularPath, outcome.specularError);
  }
  if (outcome.diffuseError[0] != '\0') {
    std::fprintf(stderr, "Cannot save '%s': %s\n", diffusePath, outcome.diffuseError);
  }
  if (outcome.error == Error::kWriteFailed) {
    std::fprintf(stderr, "Neither '%s' nor '%s' was replaced\n", diffusePath, specularPath);
  }
  std::printf("Clusters: %d\t", outcome.clusterCount);
  std::printf("Time (s): %.3f\n", outcome.seconds);
  std::printf("Press any to exit.");
  std::fflush(stdout);
  WaitForKey(hooks.terminal);
  return outcome.error == Error::kNone ? 0 : -2;
}

}  // namespace highlights::app
