// SeparateHighlights: the console tool's run, with its fixed report.
#pragma once

namespace highlights {

// Separates the image at `inputPath` into a diffuse image and a specular
// layer, saves them, prints the cluster count and the separation time, and
// waits for one character on standard input.
//
// Returns 0 when both outputs were saved; -1 when the input could not be
// loaded (only "Cannot open image '<path>'! " is printed, nothing is written
// and there is no wait); -2 when the image is too large or memory runs out
// (a message on stderr, nothing written, no wait) or when an output could not
// be saved (a message on stderr naming it; the report and the wait follow).
int SeparateHighlights(const char* inputPath, const char* diffusePath, const char* specularPath,
                       double percentile, double clusterThreshold);

}  // namespace highlights
