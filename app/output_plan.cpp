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

// True when the two names reach the same file, hard links included.
bool SameFile(const std::string& a, const std::string& b) {
  if (FileKey(a) == FileKey(b)) return true;
  std::error_code ignored;
  return fs::equivalent(a, b, ignored);
}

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

  std::map<std::string, std::string> writers;  // output file key -> input that writes it
  for (const FileJob& job : plan.jobs) {
    for (const std::string* output : {&job.diffusePath, &job.specularPath}) {
      for (const std::string& input : line.inputs) {
        if (SameFile(*output, input)) {
          plan.error = "output '" + *output + "' would overwrite the input '" + input + "'";
          return plan;
        }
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
