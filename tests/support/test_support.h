// Small helpers shared by the tests: scratch directories, whole-file reads,
// a quick input picture and running a program with captured output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Whether this build runs under AddressSanitizer, whose shadow memory takes
// terabytes of address space: tests that lower the address-space limit
// cannot run in it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizerBuild = true;
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// The names of the entries of a directory, sorted.
std::vector<std::string> ListDirectory(const std::filesystem::path& directory);

// Saves a 24-bit BMP picture with a few bright pixels, quick to make at any
// size; false when it cannot be saved.
bool WritePictureWithBrightSpots(const std::string& path, int width, int height);

struct ProgramResult {
  int exitCode = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
  long peakKilobytes = -1;  // the most memory the program held at once (its peak resident set)
};

// Runs `program` with `arguments` (each quoted for the shell) in `workingDirectory`,
// with standard input from `input`. Captured output is kept outside the
// working directory, so that a program's files are its own. `shellPrefix`
// runs in the same shell first, e.g. "ulimit -v 100000; " to lower a limit.
ProgramResult RunProgram(const std::string& workingDirectory, const std::string& program,
                         const std::vector<std::string>& arguments = {},
                         const std::string& input = "", const std::string& shellPrefix = "");

}  // namespace test_support
