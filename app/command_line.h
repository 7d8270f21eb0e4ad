// The command line of the `highlights` batch tool.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
  std::vector<std::string> inputs;
  std::string outputDir;     // empty: outputs go beside their inputs
  std::string diffusePath;   // single input only; empty: derived from the input
  std::string specularPath;  // single input only
  double percentile = 0.5;
  double clusterThreshold = 0.3;
  bool quiet = false;
  bool showHelp = false;
  bool showVersion = false;
};

struct ParseResult {
  CommandLine commandLine;
  std::string error;  // empty when the arguments are valid
};

// Reads the arguments after the program name. Options may come before,
// between or after the inputs, as `--name value` or `--name=value`; `--` ends
// the options.
ParseResult ParseCommandLine(const std::vector<std::string>& arguments);

// The --help text.
std::string UsageText();
