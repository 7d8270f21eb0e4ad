// Which files the `highlights` batch tool writes for which input.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"

struct FileJob {
  std::string input;
  std::string diffusePath;
  std::string specularPath;
};

struct OutputPlan {
  std::vector<FileJob> jobs;
  std::string error;  // empty when no output would overwrite an input or another output
};

// Names the outputs of every input: --diffuse/--specular for a single input,
// else NAME_diffuse.bmp and NAME_specular.bmp in --output-dir or beside the
// input. Refuses, before anything is written, an output that is one of the
// inputs and two outputs that are the same file.
OutputPlan PlanOutputs(const CommandLine& commandLine);
