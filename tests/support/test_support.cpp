/*
 * Gives tests scratch directories, whole-file access, a patterned picture and a way to run a
 * program and collect what it did. RunProgram builds on the rest: it makes its own TempDir, writes
 * standard input to a file there, has a shell redirect the program's streams to files beside it,
 * and reads them back once the program has ended. The TempDir then removes those files.
 */
#include "tests/support/test_support.h"

#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "image/dib_image.h"

using namespace highlights;

namespace test_support {
namespace {

// The counter separates calls that see the same clock tick, and being atomic it does so across
// threads too. The clock value helps keep apart processes, whose counters all start at 0.
std::filesystem::path UniqueTempPath(const char* stem) {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  std::ostringstream name;
  name << stem << '-' << ticks << '-' << counter++;
  return std::filesystem::temp_directory_path() / name.str();
}

// Nothing is special to the shell inside single quotes except the closing quote, so each quote in
// the text ends the string, adds an escaped quote and opens a new one: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TempDir::TempDir() : path_(UniqueTempPath("highlights-test")) {
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken away the directory's own permissions, which would stop its entries from
  // being removed. Errors go into `ignored` so that the destructor does not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened gives no bytes, the same as an empty one.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> ListDirectory(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so sorting lets tests compare against a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

bool WritePictureWithBrightSpots(const std::string& path, int width, int height) {
  DibImage image(width, height, 24, kFileTypeBmp);
  if (image.pixels == nullptr) return false;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.pixels + static_cast<size_t>(y) * image.rowStride;
    for (int x = 0; x < width; ++x) {
      // In each row one pixel in eleven is bright, and the place shifts from row to row: x = 0,
      // 11, 22 in row 0 and x = 9, 20 in row 1 (9 * 7 + 3 = 66).
      const bool bright = (x * 7 + y * 3) % 11 == 0;
      row[3 * x] = bright ? 230 : 20;
      row[3 * x + 1] = bright ? 220 : static_cast<uint8_t>(40 + x % 50);
      row[3 * x + 2] = bright ? 240 : 150;
    }
  }
  return image.Save(path.c_str(), kFileTypeBmp);
}

ProgramResult RunProgram(const std::string& workingDirectory, const std::string& program,
                         const std::vector<std::string>& arguments, const std::string& input,
                         const std::string& shellPrefix) {
  TempDir capture;
  const std::string inputPath = capture.File("stdin");
  WriteFileBytes(inputPath, std::vector<uint8_t>(input.begin(), input.end()));
  // The program is started after the cd, so a relative path to it is taken from the working
  // directory. `shellPrefix` goes in unquoted because it holds shell commands. Exit code 127 can
  // mean that the cd failed as well as that the shell did not find the program.
  std::string command = "cd " + ShellQuoted(workingDirectory) + " || exit 127; " + shellPrefix +
                        "exec " + ShellQuoted(program);
  for (const std::string& argument : arguments) command.append(" ").append(ShellQuoted(argument));
  command.append(" <").append(ShellQuoted(inputPath));
  command.append(" >").append(ShellQuoted(capture.File("stdout")));
  command.append(" 2>").append(ShellQuoted(capture.File("stderr")));

  // The shell execs the program, so the process waited for is the
  // program's and its peak is the program's.
  ProgramResult result;
  const char* shell[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(shell), environ) != 0) {
    return result;
  }
  int status = 0;
  rusage usage{};
  pid_t waited;
  // A signal arriving in this process can interrupt the wait, which is then taken up again.
  while ((waited = wait4(child, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  // A program ended by a signal keeps exit code -1 but still reports its peak memory.
  if (waited == child && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (waited == child) result.peakKilobytes = usage.ru_maxrss;
  result.out = ReadText(capture.path() / "stdout");
  result.err = ReadText(capture.path() / "stderr");
  return result;
}

}  // namespace test_support
