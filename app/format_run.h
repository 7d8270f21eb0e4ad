// One input of the `highlights` batch tool in whatever format it comes:
// read by its first bytes, separated, and both outputs written in the
// formats their names ask for.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/output_plan.h"
#include "image/formats/image_formats.h"
#include "separation/separation_run.h"

namespace highlights::app {

struct FormatRun {
  // Not ok when the input could not be read; the outcome is then untouched.
  highlights::formats::FormatStatus read;
  SeparationOutcome outcome;
  std::vector<highlights::formats::Note> notes;  // what the read did to the picture
  bool alphaLeftOut = false;  // the input had alpha, the diffuse output's format has none
};

// `workspace`, when given, lends the run its pass and bitmaps and keeps
// them for the next file (see SeparationWorkspace).
FormatRun SeparateInFormats(const FileJob& job, const CommandLine& line,
                            highlights::TemporaryNames* temporaries,
                            SeparationWorkspace* workspace = nullptr);

// The format of an input's default output names: --format when given, else
// the input's own format when it is lossless (BMP, PNG, TIFF), else PNG, so
// that the separation's result is not compressed away. An input that cannot
// be read yet gets BMP names (it will fail to read anyway).
highlights::formats::Format DefaultOutputFormat(const CommandLine& line, const std::string& input);

}  // namespace highlights::app
