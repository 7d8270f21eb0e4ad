// Which files the `highlights` batch tool writes for which input.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"

namespace highlights::app {

struct FileJob {
  std::string input;
  std::string diffusePath;
  std::string specularPath;
};

// An input left out because another input of the same run writes it.
struct LeftOutInput {
  std::string input;
  std::string writtenFor;  // the input whose output it is
};

// An input given again, as the same file under the same or another
// spelling: it is separated once.
struct RepeatedInput {
  std::string input;
  std::string first;  // the earlier spelling, the one that is separated
};

struct OutputPlan {
  std::vector<FileJob> jobs;
  std::vector<LeftOutInput> leftOut;
  std::vector<RepeatedInput> repeated;
  std::string error;  // a usage error; empty when the plan holds
};

// Names the outputs of every input: --diffuse/--specular for a single input,
// else the default names (files::DefaultOutputPaths) in --output-dir or
// beside the input, in the --format given or files::DefaultOutputFormat's.
// An input given twice (in the same spelling or another) is separated
// once. An input that is one of those outputs of another input (what a
// second run over the same folder meets) is left out: its file is replaced
// by the new output. Refuses, before anything is written, an output that
// would overwrite its own input and two outputs that are the same file,
// naming each file once; and two inputs of which the second does not exist
// but is named like a picture (`highlights in.jpg out.png`, as other tools
// take an output), saying how outputs are named.
OutputPlan PlanOutputs(const CommandLine& commandLine);

// Whether every output's folder exists and can be written into; one
// message per folder that cannot ("cannot write 'gone/d.bmp': No such file
// or directory"), none when all can.
std::vector<std::string> CheckOutputFolders(const OutputPlan& plan);

}  // namespace highlights::app
