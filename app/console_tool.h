// SeparateHighlights: the fixed-path console tool's run, with its fixed report.
#pragma once

#include <termios.h>

#include <csignal>

namespace highlights {
class TemporaryNames;
}

namespace highlights::app {

// The terminal settings the key read changes, kept where the program's
// signal handler can put them back if a signal ends the wait.
struct SavedTerminal {
  termios settings{};
  volatile std::sig_atomic_t changed = 0;  // 1 while the terminal is out of its own mode
  // 1 while a status line stands on standard output's terminal (the batch
  // tool's): a signal clears it before the process ends.
  volatile std::sig_atomic_t statusLineShown = 0;
};

// What the program lends the run so that a signal can clean up after it.
struct ConsoleHooks {
  TemporaryNames* temporaries = nullptr;  // told of every named temporary output
  SavedTerminal* terminal = nullptr;      // where the key read keeps the terminal's settings
};

// Separates the image at `inputPath` into a diffuse image and a specular
// layer, saves them, prints the cluster count and the separation time, and
// waits for one key on standard input: on a terminal any key ends the wait
// at once (canonical mode is switched off for that read and restored
// afterwards), from a pipe or a file one character is read.
//
// Returns 0 when both outputs were saved; -1 when the input could not be
// loaded (only "Cannot open image '<path>'! " is printed, nothing is written
// and there is no wait); -2 when the image is too large or memory runs out
// (a message on stderr, nothing written, no wait) or when an output could not
// be saved (a message on stderr naming it and the system's reason; neither
// output replaces anything; the report and the wait follow). An image
// without colour is separated all the same, with a note on stderr.
int SeparateHighlights(const char* inputPath, const char* diffusePath, const char* specularPath,
                       double percentile, double clusterThreshold, const ConsoleHooks& hooks = {});

}  // namespace highlights::app
