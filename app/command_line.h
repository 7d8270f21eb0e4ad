// The command line of the `highlights` batch tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/formats/image_formats.h"
#include "separation/separation_run.h"

namespace highlights::app {

struct CommandLine {
  std::vector<std::string> inputs;
  std::string outputDir;     // empty: outputs go beside their inputs
  std::string diffusePath;   // single input only; empty: derived from the input
  std::string specularPath;  // single input only
  Method method = kDefaultMethod;
  double percentile = 0.5;
  double clusterThreshold = 0.3;
  // The format of the default output names; none: from the input's format.
  std::optional<highlights::formats::Format> outputFormat;
  int quality = highlights::formats::EncodeSettings{}.quality;  // JPEG and lossy WebP, 1 to 100
  // How PNG outputs are deflated: -1, run-length coding; 0 to 9, zlib's level.
  int pngLevel = highlights::formats::EncodeSettings{}.pngLevel;
  bool diffuseOnly = false;  // no specular layer is written
  // The most pixels an input may have; 0: no limit but the separation's.
  uint64_t maxPixels = highlights::formats::kDefaultMaxPixels;
  // Files and separation work at once; the parser fills in the default, the
  // CPUs this process may run on.
  int threads = 1;
  bool stripMetadata = false;  // --strip: no EXIF, XMP or colour profile in the outputs
  bool quiet = false;
  bool showHelp = false;
  bool showVersion = false;
};

// The most threads --threads accepts.
inline constexpr int kMostThreads = 4096;

struct ParseResult {
  CommandLine commandLine;
  std::string error;  // empty when the arguments are valid
};

// Reads the arguments after the program name, in every form getopt_long
// knows: options before, between or after the inputs, `-p0.7`, `-p 0.7`,
// `-qp 0.7` (grouped short options), `--percentile 0.7`,
// `--percentile=0.7`, unique abbreviations of long names, and `--` to end
// the options.
ParseResult ParseCommandLine(const std::vector<std::string>& arguments);

// The --help text, with the options' lines made from the option table.
std::string UsageText();

}  // namespace highlights::app
