#include "app/output_plan.h"

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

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
    for (const std::string& input : inputs) {
      byKey_.emplace(FileKey(input), input);
      std::error_code error;
      const uintmax_t size = fs::file_size(input, error);
      if (!error) bySize_.emplace(size, input);
    }
  }

  // The input that `output` would overwrite, or null.
  const std::string* Overwritten(const std::string& output) const {
    if (const auto found = byKey_.find(FileKey(output)); found != byKey_.end()) {
      return &found->second;
    }
    std::error_code error;
    const uintmax_t size = fs::file_size(output, error);
    if (error) return nullptr;
    const auto [first, last] = bySize_.equal_range(size);
    for (auto candidate = first; candidate != last; ++candidate) {
      if (fs::equivalent(output, candidate->second, error)) return &candidate->second;
    }
    return nullptr;
  }

 private:
  std::map<std::string, std::string> byKey_;
  std::multimap<uintmax_t, std::string> bySize_;
};

FileJob DefaultJob(const std::string& input, const std::string& outputDir) {
  const fs::path inputPath(input);
  const fs::path directory = outputDir.empty() ? inputPath.parent_path() : fs::path(outputDir);
  const std::string stem = inputPath.stem().string();
  return {input, (directory / (stem + "_diffuse.bmp")).string(),
          (directory / (stem + "_specular.bmp")).string()};
}

}  // namespace

OutputPlan PlanOutputs(const CommandLine& line) {
  OutputPlan plan;
  for (const std::string& input : line.inputs) {
    FileJob job = DefaultJob(input, line.outputDir);
    if (!line.diffusePath.empty()) job.diffusePath = line.diffusePath;
    if (!line.specularPath.empty()) job.specularPath = line.specularPath;
    plan.jobs.push_back(job);
  }

  const InputIndex inputs(line.inputs);
  std::map<std::string, std::string> writers;  // output file key -> input that writes it
  for (const FileJob& job : plan.jobs) {
    for (const std::string* output : {&job.diffusePath, &job.specularPath}) {
      if (const std::string* input = inputs.Overwritten(*output)) {
        plan.error = "output '" + *output + "' would overwrite the input '" + *input + "'";
        return plan;
      }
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
