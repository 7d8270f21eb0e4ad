/*
 * Drains an input that can be read only once into an anonymous memory file, and copies a finished
 * file to standard output. Both directions move blocks of up to 64 KiB and share one write loop.
 * Failures come back as text made from errno, so an empty string means success.
 */
#include "app/standard_streams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace highlights::app {
namespace {

// Writes all of `bytes` to `descriptor`; false with errno set when a write
// fails.
bool WriteAll(int descriptor, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A pipe may take only part of a block: if 4096 of 65536 bytes go out, the loop continues with
    // the other 61440.
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

std::string InputDisplayName(const std::string& input) {
  return input == kStandardStream ? "standard input" : input;
}

bool IsStreamInput(const std::string& input) {
  if (input == kStandardStream) return true;
  struct stat status;
  // stat follows links, so a link to a FIFO counts as a stream; a path it cannot examine does not.
  return stat(input.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
         !S_ISDIR(status.st_mode);
}

MemoryFile::~MemoryFile() {
  if (descriptor_ >= 0) close(descriptor_);
}

std::string MemoryFile::ReadAll(const std::string& input, uint64_t mostBytes) {
  const bool standardInput = input == kStandardStream;
  const int source = standardInput ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return std::strerror(errno);
  std::string problem;
  descriptor_ = memfd_create("highlights-input", MFD_CLOEXEC);
  if (descriptor_ < 0) problem = std::strerror(errno);
  uint64_t total = 0;
  char buffer[1 << 16];
  while (problem.empty()) {
    const ssize_t got = read(source, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno != EINTR) problem = std::strerror(errno);
      // After EINTR `problem` is still empty and the read is repeated; any other error ends the
      // loop through its condition.
      continue;
    }
    total += static_cast<uint64_t>(got);
    // Checked before the block is stored, so the memory file never exceeds the limit; exactly
    // `mostBytes` bytes still pass.
    if (total > mostBytes) {
      problem = "more than " + std::to_string(mostBytes) +
                " bytes, more than a picture within --max-pixels takes";
    } else if (!WriteAll(descriptor_, buffer, static_cast<size_t>(got))) {
      problem = std::strerror(errno);
    }
  }
  if (!standardInput) close(source);
  // Opening this path starts at offset 0, although `descriptor_` itself now stands at the end.
  if (problem.empty()) path_ = "/proc/self/fd/" + std::to_string(descriptor_);
  return problem;
}

uint64_t MostStreamBytes(uint64_t maxPixels) {
  constexpr uint64_t kBytesPerPixel = 8;
  constexpr uint64_t kLeastBytes = uint64_t{16} << 20;
  // Without a pixel limit, the separation's own: 65535 pixels a side.
  const uint64_t pixels = maxPixels != 0 ? maxPixels : uint64_t{65535} * 65535;
  // Capping the pixels first keeps the product from wrapping. 1,000,000 pixels give 8,000,000
  // bytes, so the 16,777,216 minimum applies; 12,000,000 give 96,000,000.
  return std::max(kLeastBytes, std::min(pixels, UINT64_MAX / kBytesPerPixel) * kBytesPerPixel);
}

std::string CopyToStandardOutput(const std::string& path) {
  const int source = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return std::strerror(errno);
  std::string problem;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(source, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      problem = std::strerror(errno);
      break;
    }
    if (!WriteAll(STDOUT_FILENO, buffer, static_cast<size_t>(got))) {
      // Blocks already written cannot be taken back, so a failure may leave partial output.
      problem = std::strerror(errno);
      break;
    }
  }
  close(source);
  return problem;
}

}  // namespace highlights::app
