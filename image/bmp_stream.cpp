#include "image/bmp_stream.h"

#include <climits>

namespace highlights {

bool ReadExactly(std::FILE* file, void* destination, size_t count) {
  return ReadUpTo(file, destination, count) == count;
}

size_t ReadUpTo(std::FILE* file, void* destination, size_t count) {
  if (count == 0) return 0;
  return std::fread(destination, 1, count, file);
}

std::optional<uint64_t> StreamPosition(std::FILE* file) {
  const long position = std::ftell(file);
  if (position < 0) return std::nullopt;
  return static_cast<uint64_t>(position);
}

bool MoveTo(std::FILE* file, uint64_t position) {
  if (position > static_cast<uint64_t>(LONG_MAX)) return false;
  return std::fseek(file, static_cast<long>(position), SEEK_SET) == 0;
}

std::optional<uint64_t> StreamLength(std::FILE* file) {
  const std::optional<uint64_t> here = StreamPosition(file);
  if (!here || std::fseek(file, 0, SEEK_END) != 0) return std::nullopt;
  const std::optional<uint64_t> end = StreamPosition(file);
  // Going back must work on a stream that could go to its end; if it does
  // not, the stream's position is lost and its length is no use either.
  if (!MoveTo(file, *here)) return std::nullopt;
  return end;
}

}  // namespace highlights
