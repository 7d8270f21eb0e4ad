#include "app/output_plan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "app/standard_streams.h"
#include "files/picture_files.h"

namespace highlights::app {
namespace {

namespace fs = std::filesystem;

// One spelling per file: absolute, with links and dot segments resolved as
// far as the path exists, so that "a.bmp", "./a.bmp" and "../d/a.bmp" meet.
std::string FileKey(const std::string& path) {
  std::error_code ignored;
  fs::path key = fs::weakly_canonical(fs::absolute(path, ignored), ignored);
  return key.lexically_normal().string();
}

// The inputs of a batch, indexed so that each output is checked against all
// of them in about constant time: by spelling, and (for hard links, which
// no spelling reveals) by file size, the one property two names of the same
// file always share.
class InputIndex {
 public:
  explicit InputIndex(const std::vector<std::string>& inputs) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      byKey_.emplace(FileKey(inputs[i]), i);
      std::error_code error;
      const uintmax_t size = fs::file_size(inputs[i], error);
      if (!error) bySize_.emplace(size, i);
    }
    inputs_ = &inputs;
  }

  // The index of the input that `output` would overwrite, or -1.
  long Overwritten(const std::string& output) const {
    if (const auto found = byKey_.find(FileKey(output)); found != byKey_.end()) {
      return static_cast<long>(found->second);
    }
    std::error_code error;
    const uintmax_t size = fs::file_size(output, error);
    if (error) return -1;
    const auto [first, last] = bySize_.equal_range(size);
    for (auto candidate = first; candidate != last; ++candidate) {
      if (fs::equivalent(output, (*inputs_)[candidate->second], error)) {
        return static_cast<long>(candidate->second);
      }
    }
    return -1;
  }

 private:
  const std::vector<std::string>* inputs_ = nullptr;
  std::map<std::string, size_t> byKey_;
  std::multimap<uintmax_t, size_t> bySize_;
};

FileJob DefaultJob(const std::string& input, const CommandLine& line) {
  const std::optional<std::string> directory =
      line.outputDir.empty() ? std::nullopt : std::optional<std::string>(line.outputDir);
  // A stream is not read ahead for its format: its bytes would be gone.
  const highlights::formats::Format format = line.outputFormat ? *line.outputFormat
                                             : IsStreamInput(input)
                                                 ? highlights::formats::Format::kPng
                                                 : files::DefaultOutputFormat(input.c_str());
  files::OutputPaths paths = files::DefaultOutputPaths(input, directory, format);
  return {input, std::move(paths.diffuse), std::move(paths.specular)};
}

// A usage error for `highlights in.jpg out.png`: two inputs, the second
// missing and named like a picture, which other tools would take as the
// output. Empty when the inputs are not that.
std::string OutputGivenAsInput(const std::vector<std::string>& inputs) {
  if (inputs.size() != 2) return "";
  const std::string& second = inputs[1];
  std::error_code error;
  if (fs::exists(second, error) || error || !fs::exists(inputs[0], error) ||
      !highlights::formats::FormatForPath(second)) {
    return "";
  }
  return "'" + second +
         "' does not exist; outputs are not given as inputs: name them with --diffuse PATH "
         "and --specular PATH, or put them into a folder with -o DIR";
}

// Usage errors of "-": standard input has no name for default outputs, and
// standard output takes one output, of the type --format says.
std::string CheckStandardStreams(const std::vector<std::string>& inputs, const CommandLine& line) {
  const bool fromInput = std::find(inputs.begin(), inputs.end(), kStandardStream) != inputs.end();
  if (fromInput && (line.diffusePath.empty() || (line.specularPath.empty() && !line.diffuseOnly))) {
    return "standard input ('-') has no name for the outputs to come from: name both with "
           "--diffuse PATH and --specular PATH";
  }
  const bool diffuseOut = line.diffusePath == kStandardStream;
  const bool specularOut = line.specularPath == kStandardStream;
  if (diffuseOut && specularOut) return "only one output can go to standard output ('-')";
  if ((diffuseOut || specularOut) && !line.outputFormat) {
    return "an output to standard output ('-') needs --format FMT for its type";
  }
  return "";
}

std::string FolderOf(const std::string& path) {
  const std::string folder = fs::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// The system's reason why nothing can be written into `folder`, or 0.
int FolderProblem(const std::string& folder) {
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (!fs::exists(status)) return ENOENT;
  if (!fs::is_directory(status)) return ENOTDIR;
  if (access(folder.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

}  // namespace

OutputPlan PlanOutputs(const CommandLine& line) {
  OutputPlan plan;
  plan.error = OutputGivenAsInput(line.inputs);
  if (!plan.error.empty()) return plan;
  // The same file twice is separated once, under its first spelling.
  std::vector<std::string> distinct;
  std::map<std::string, size_t> firstOfKey;
  for (const std::string& input : line.inputs) {
    const auto [first, added] = firstOfKey.emplace(FileKey(input), distinct.size());
    if (added) {
      distinct.push_back(input);
    } else {
      plan.repeated.push_back({input, distinct[first->second]});
    }
  }

  const bool namedOutputs = !line.diffusePath.empty() || !line.specularPath.empty();
  if (namedOutputs && distinct.size() > 1) {
    plan.error = "--diffuse and --specular name the outputs of a single input";
    return plan;
  }
  plan.error = CheckStandardStreams(distinct, line);
  if (!plan.error.empty()) return plan;
  std::vector<FileJob> candidates;
  for (const std::string& input : distinct) {
    FileJob job = DefaultJob(input, line);
    if (!line.diffusePath.empty()) job.diffusePath = line.diffusePath;
    if (!line.specularPath.empty()) job.specularPath = line.specularPath;
    if (line.diffuseOnly) job.specularPath.clear();
    candidates.push_back(job);
  }

  // An output that is another input marks that input as left out; one that
  // is its own input is a real clash.
  const InputIndex inputs(distinct);
  std::vector<long> writtenFor(candidates.size(), -1);
  for (size_t i = 0; i < candidates.size(); ++i) {
    for (const std::string* output : {&candidates[i].diffusePath, &candidates[i].specularPath}) {
      if (output->empty() || *output == kStandardStream) continue;
      const long overwritten = inputs.Overwritten(*output);
      if (overwritten < 0) continue;
      if (static_cast<size_t>(overwritten) == i ||
          FileKey(distinct[overwritten]) == FileKey(candidates[i].input)) {
        plan.error = "output '" + *output + "' would overwrite its own input";
        if (*output != candidates[i].input) plan.error += " '" + candidates[i].input + "'";
        return plan;
      }
      if (writtenFor[overwritten] < 0) writtenFor[overwritten] = static_cast<long>(i);
    }
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (writtenFor[i] >= 0) {
      plan.leftOut.push_back({candidates[i].input, candidates[writtenFor[i]].input});
    } else {
      plan.jobs.push_back(candidates[i]);
    }
  }

  std::map<std::string, std::string> writers;  // output file key -> input that writes it
  for (const FileJob& job : plan.jobs) {
    for (const std::string* output : {&job.diffusePath, &job.specularPath}) {
      if (output->empty()) continue;  // --diffuse-only
      const auto [entry, added] = writers.emplace(FileKey(*output), job.input);
      if (!added) {
        plan.error = "output '" + *output + "' would be written twice (for '" + entry->second +
                     "' and '" + job.input + "')";
        return plan;
      }
    }
  }
  return plan;
}

std::vector<std::string> CheckOutputFolders(const OutputPlan& plan) {
  std::vector<std::string> problems;
  std::set<std::string> checked;
  for (const FileJob& job : plan.jobs) {
    for (const std::string* output : {&job.diffusePath, &job.specularPath}) {
      if (output->empty() || *output == kStandardStream) continue;
      const std::string folder = FolderOf(*output);
      if (!checked.insert(folder).second) continue;
      if (const int problem = FolderProblem(folder)) {
        problems.push_back("cannot write '" + *output + "': " + std::strerror(problem));
      }
    }
  }
  return problems;
}

}  // namespace highlights::app
