// ReplacingFile: writes a file so that its old content survives any failure.
//
// The bytes go to a new temporary file in the target's own directory (same
// file system, so the final rename is atomic). Only `Commit`, after a clean
// close, renames it over the target; if the object is destroyed without a
// successful commit, the temporary is removed and the target is untouched.
#pragma once

#include <cstdio>
#include <string>

class ReplacingFile {
 public:
  explicit ReplacingFile(const char* targetPath);
  ~ReplacingFile();

  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // The open temporary, or null when none could be created.
  std::FILE* stream() const { return stream_; }

  // Closes the temporary and renames it over the target. False when the close
  // (which flushes the last buffered bytes) or the rename fails.
  bool Commit();

 private:
  std::string targetPath_;
  std::string temporaryPath_;
  std::FILE* stream_ = nullptr;
};
