// The work on one file of a batch: read, separate, write, and the text that
// reports it. Nothing here prints: the batch prints each file's report in
// input order, whenever the file was done.
#pragma once

#include <cstdint>
#include <string>

#include "app/command_line.h"
#include "app/output_plan.h"

namespace highlights {
class SeparationWorkspace;
class TemporaryNames;
}  // namespace highlights

namespace highlights::app {

struct FileReport {
  bool separated = false;  // both outputs in place; false: the file failed
  std::string errorText;   // for standard error (reasons, warnings), printed first
  std::string outputText;  // for standard output: the file's line
};

// Separates `job.input` into its two outputs with the command line's
// parameters. `progress` starts every line ("[2/5] ", or empty for a single
// file). `temporaries` is told the name of every temporary while it has
// one.
// `workspace`, when given, is what the file's run borrows from and leaves
// for the next file.
FileReport SeparateJob(const FileJob& job, const CommandLine& line, const std::string& progress,
                       TemporaryNames* temporaries, SeparationWorkspace* workspace = nullptr);

// About the most memory that separating `path` takes at once, from what its
// first bytes say of the picture's size (or from the file's size where they
// say nothing; a picture of more than `maxPixels`, when that is not 0, is
// refused from its header): what the batch counts against its memory
// budget.
uint64_t EstimatedPeakBytes(const std::string& path,
                            uint64_t maxPixels = highlights::formats::kDefaultMaxPixels);

}  // namespace highlights::app
