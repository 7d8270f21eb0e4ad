#include "image/replacing_file.h"

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace {

// A name beside the target that no other writer is using. Uniqueness comes
// from the exclusive open ("x"), the varying suffix only makes a clash rare.
std::string TemporaryNameFor(const std::string& target, unsigned attempt) {
  const auto ticks =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const uint64_t mixed = (ticks * 0x9E3779B97F4A7C15ull) ^ (uint64_t{attempt} << 48);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                static_cast<unsigned long long>(mixed & 0xFFFFFFFFFFFFull));
  return target + suffix;
}

}  // namespace

ReplacingFile::ReplacingFile(const char* targetPath) {
  if (targetPath == nullptr || *targetPath == '\0') return;
  targetPath_ = targetPath;
  for (unsigned attempt = 0; attempt < 16 && stream_ == nullptr; ++attempt) {
    temporaryPath_ = TemporaryNameFor(targetPath_, attempt);
    stream_ = std::fopen(temporaryPath_.c_str(), "wbx");
    if (stream_ == nullptr && errno != EEXIST) break;
  }
  if (stream_ == nullptr) temporaryPath_.clear();
}

ReplacingFile::~ReplacingFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!temporaryPath_.empty()) std::remove(temporaryPath_.c_str());
}

bool ReplacingFile::Commit() {
  if (stream_ == nullptr) return false;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!closed) return false;
  if (std::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) return false;
  temporaryPath_.clear();
  return true;
}
