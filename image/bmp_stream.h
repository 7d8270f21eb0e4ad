// Checked reads and absolute moves on the std::FILE streams the BMP codec
// works on. Positions are unsigned 64-bit, so that offsets taken from a file's
// headers can be added without wrapping; a position the C library cannot
// address is a failed move, not a wrapped one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace highlights {

// Reads exactly `count` bytes; false when the stream ends or fails first.
bool ReadExactly(std::FILE* file, void* destination, size_t count);

// Reads at most `count` bytes and says how many arrived.
size_t ReadUpTo(std::FILE* file, void* destination, size_t count);

// The stream's current position, or nothing when it cannot tell (a pipe).
std::optional<uint64_t> StreamPosition(std::FILE* file);

// Moves to an absolute position. False when the stream cannot move there.
bool MoveTo(std::FILE* file, uint64_t position);

// The stream's total length in bytes, or nothing when it cannot be known
// without reading. The position is left where it was.
std::optional<uint64_t> StreamLength(std::FILE* file);

}  // namespace highlights
