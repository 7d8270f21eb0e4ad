// Inputs that can be read only once (standard input, pipes, FIFOs) and an
// output that goes to standard output.
#pragma once

#include <cstdint>
#include <string>

namespace highlights::app {

// The word on the command line for standard input or output.
inline constexpr const char* kStandardStream = "-";

// How a file is named in reports: "standard input" for "-".
std::string InputDisplayName(const std::string& input);

// Whether `input` can be read only once, from start to end: "-" or a file
// that exists and is neither a regular file nor a directory (a pipe,
// /dev/stdin on one, a FIFO). The readers look at a picture's first bytes
// and then seek, which such a file cannot do.
bool IsStreamInput(const std::string& input);

// A file held in memory, named by a path any reader can open and seek in
// (/proc/self/fd/N); it goes with the object.
class MemoryFile {
 public:
  MemoryFile() = default;
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Reads all of `input` ("-": standard input) into memory, at most
  // `mostBytes` bytes. Empty when done; else why not ("more than N bytes",
  // the system's reason).
  std::string ReadAll(const std::string& input, uint64_t mostBytes);
  const std::string& path() const { return path_; }

 private:
  int descriptor_ = -1;
  std::string path_;
};

// The most bytes a stream input may have for pictures of at most
// `maxPixels` pixels (0: no limit but the separation's): eight bytes a
// pixel, as 16-bit RGBA takes uncompressed, and at least 16 MiB for the
// metadata small pictures may carry.
uint64_t MostStreamBytes(uint64_t maxPixels);

// Copies the whole file at `path` to standard output. Empty when done;
// else the system's reason.
std::string CopyToStandardOutput(const std::string& path);

}  // namespace highlights::app
