#include "app/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// A finite number that makes up the whole text.
bool ParseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// Splits "--name=value" into name and value; other arguments are left whole.
bool SplitInlineValue(const std::string& argument, std::string& name, std::string& value) {
  const size_t equals = argument.find('=');
  if (argument.rfind("--", 0) != 0 || equals == std::string::npos) return false;
  name = argument.substr(0, equals);
  value = argument.substr(equals + 1);
  return true;
}

bool TakesValue(const std::string& name) {
  return name == "--output-dir" || name == "-o" || name == "--diffuse" || name == "--specular" ||
         name == "--percentile" || name == "-p" || name == "--threshold" || name == "-t";
}

// Stores one option's value; returns an error text, empty when it is valid.
std::string ApplyValue(CommandLine& line, const std::string& name, const std::string& value) {
  if (name == "--output-dir" || name == "-o") {
    if (value.empty()) return "--output-dir needs a directory";
    line.outputDir = value;
  } else if (name == "--diffuse") {
    if (value.empty()) return "--diffuse needs a file name";
    line.diffusePath = value;
  } else if (name == "--specular") {
    if (value.empty()) return "--specular needs a file name";
    line.specularPath = value;
  } else if (name == "--percentile" || name == "-p") {
    if (!ParseNumber(value, line.percentile) || line.percentile < 0.0 || line.percentile > 1.0) {
      return "--percentile must be a number from 0 to 1, not '" + value + "'";
    }
  } else if (name == "--threshold" || name == "-t") {
    if (!ParseNumber(value, line.clusterThreshold) || !(line.clusterThreshold > 0.0)) {
      return "--threshold must be a number greater than 0, not '" + value + "'";
    }
  }
  return "";
}

std::string ApplyFlag(CommandLine& line, const std::string& name) {
  if (name == "--quiet" || name == "-q") {
    line.quiet = true;
  } else if (name == "--help" || name == "-h") {
    line.showHelp = true;
  } else if (name == "--version") {
    line.showVersion = true;
  } else {
    return "unknown option '" + name + "'";
  }
  return "";
}

std::string CheckCombination(const CommandLine& line) {
  if (line.showHelp || line.showVersion) return "";
  if (line.inputs.empty()) return "no input file";
  if ((!line.diffusePath.empty() || !line.specularPath.empty()) && line.inputs.size() > 1) {
    return "--diffuse and --specular name the outputs of a single input";
  }
  return "";
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& arguments) {
  ParseResult result;
  CommandLine& line = result.commandLine;
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size() && result.error.empty(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      line.inputs.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name, value;
    if (SplitInlineValue(argument, name, value)) {
      result.error =
          TakesValue(name) ? ApplyValue(line, name, value) : "option '" + name + "' takes no value";
    } else if (TakesValue(argument)) {
      if (i + 1 == arguments.size()) {
        result.error = "option '" + argument + "' needs a value";
      } else {
        result.error = ApplyValue(line, argument, arguments[++i]);
      }
    } else {
      result.error = ApplyFlag(line, argument);
    }
  }
  if (result.error.empty()) result.error = CheckCombination(line);
  return result;
}

std::string UsageText() {
  return R"(Usage: highlights INPUT.bmp... [options]

Removes specular highlights from photographs. For every input BMP file it
writes the diffuse image (24-bit BMP) and the specular layer (8-bit grey BMP),
by default as NAME_diffuse.bmp and NAME_specular.bmp beside the input.

Options:
  -o, --output-dir DIR   write the outputs into DIR (created if missing)
      --diffuse PATH     file for the diffuse image (a single input only)
      --specular PATH    file for the specular layer (a single input only)
  -p, --percentile P     percentile of each cluster's intensity ratios,
                         0 to 1 (default 0.5, the median)
  -t, --threshold T      chromaticity distance that joins a cluster,
                         greater than 0 (default 0.3)
  -q, --quiet            print nothing but errors
  -h, --help             show this help
      --version          show the version

Exit status: 0 when every file was separated, 1 when some file failed,
2 for a usage error.

Example:
  highlights photos/*.bmp --output-dir separated
)";
}
