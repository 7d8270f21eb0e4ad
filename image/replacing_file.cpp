#include "image/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace highlights {
namespace {

constexpr int kNameAttempts = 16;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name beside the target that no other file has. Uniqueness comes from
// the exclusive create (or link), the varying suffix only makes a clash rare.
std::string TemporaryNameFor(const std::string& target, int attempt) {
  const auto ticks =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const uint64_t mixed = (ticks * 0x9E3779B97F4A7C15ull) ^
                         (uint64_t{static_cast<uint32_t>(getpid())} << 20) ^
                         (uint64_t(attempt) << 56);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                static_cast<unsigned long long>(mixed & 0xFFFFFFFFFFFFull));
  return target + suffix;
}

// An unnamed temporary can only be given a name through /proc (linkat with
// AT_EMPTY_PATH needs a privilege): without /proc it is not used.
bool CanNameUnnamedFiles() { return access("/proc/self/fd", X_OK) == 0; }

void SyncFolder(const std::string& folder) {
  const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return;
  fsync(directory);  // some file systems cannot sync a folder; the rename stands anyway
  close(directory);
}

}  // namespace

PendingOutput::PendingOutput(std::string targetPath, TemporaryNames* names, TemporaryKind kind)
    : target_(std::move(targetPath)), folder_(FolderOf(target_)), names_(names) {
  if (target_.empty()) {
    RecordSystemError(ENOENT);
    return;
  }
  struct stat existing;
  if (stat(target_.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    RecordSystemError(EISDIR);
    return;
  }
  CreateTemporary(kind);
}

PendingOutput::~PendingOutput() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
  } else if (descriptor_ >= 0) {
    close(descriptor_);
  }
  if (!temporaryName_.empty()) {
    unlink(temporaryName_.c_str());
    DropName();
  }
}

void PendingOutput::CreateTemporary(TemporaryKind kind) {
  if (kind == TemporaryKind::kUnnamedWherePossible && CanNameUnnamedFiles() && CreateUnnamed()) {
    return;
  }
  CreateNamed();
}

bool PendingOutput::CreateUnnamed() {
#ifdef O_TMPFILE
  descriptor_ = open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (descriptor_ < 0) return false;  // the file system may not have them: a named one then
  stream_ = fdopen(descriptor_, "wb");
  if (stream_ == nullptr) RecordSystemError(errno);
  return true;
#else
  return false;
#endif
}

// Tries the fresh names beside the target in turn until `create` makes a
// file under one (false with errno set when it cannot), which then stays the
// temporary's name. A name in use already moves on to the next; any other
// error, or running out of names, is recorded and ends the search.
bool PendingOutput::ClaimFreshName(const std::function<bool(const std::string& name)>& create) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = TemporaryNameFor(target_, attempt);
    if (names_ != nullptr && !names_->Add(name.c_str())) {
      RecordSystemError(EMFILE);
      return false;
    }
    temporaryName_ = name;
    if (create(name)) return true;
    const int error = errno;
    DropName();
    if (error != EEXIST) {
      RecordSystemError(error);
      return false;
    }
  }
  RecordSystemError(EEXIST);
  return false;
}

bool PendingOutput::CreateNamed() {
  const bool created = ClaimFreshName([this](const std::string& name) {
    descriptor_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return descriptor_ >= 0;
  });
  if (!created) return false;
  stream_ = fdopen(descriptor_, "wb");
  if (stream_ == nullptr) RecordSystemError(errno);
  return stream_ != nullptr;
}

void PendingOutput::Fail(int errorNumber, const char* reason) {
  if (failed()) return;
  if (errorNumber != 0) {
    errorNumber_ = errorNumber;
  } else {
    reason_ = reason != nullptr && *reason != '\0' ? reason : "the encoder failed";
  }
}

void PendingOutput::RecordSystemError(int errorNumber) {
  Fail(errorNumber != 0 ? errorNumber : EIO, nullptr);
}

std::string PendingOutput::Reason() const {
  if (errorNumber_ != 0) return std::strerror(errorNumber_);
  return reason_;
}

bool PendingOutput::Finish() {
  if (failed()) return false;
  if (finished_) return true;
  if (stream_ == nullptr) {
    RecordSystemError(EBADF);
    return false;
  }
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
    RecordSystemError(errno);
    return false;
  }
  // The data reaches the disk before the name does: after a crash the
  // target holds the old file or the whole new one.
  if (fsync(descriptor_) != 0 && errno != EINVAL && errno != EROFS) {
    RecordSystemError(errno);
    return false;
  }
  finished_ = true;
  return true;
}

// Links the unnamed temporary under a fresh name beside the target.
bool PendingOutput::NameUnnamed() {
  const std::string procPath = "/proc/self/fd/" + std::to_string(descriptor_);
  return ClaimFreshName([&procPath](const std::string& name) {
    return linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  });
}

bool PendingOutput::Prepare() {
  if (!finished_ || failed()) return false;
  if (stream_ == nullptr) return true;  // prepared already
  struct stat existing;
  if (stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      fchmod(descriptor_, existing.st_mode & 07777) != 0) {
    RecordSystemError(errno);
    return false;
  }
  if (temporaryName_.empty() && !NameUnnamed()) return false;
  const int closed = std::fclose(stream_);
  const int closeError = errno;
  stream_ = nullptr;
  descriptor_ = -1;
  if (closed != 0) {
    RecordSystemError(closeError);
    return false;
  }
  return true;
}

bool PendingOutput::Rename() {
  if (failed() || stream_ != nullptr || temporaryName_.empty()) return false;
  if (std::rename(temporaryName_.c_str(), target_.c_str()) != 0) {
    RecordSystemError(errno);
    return false;  // the destructor removes the temporary
  }
  DropName();
  return true;
}

bool PendingOutput::Place() {
  if (!Rename()) return false;
  SyncFolder(folder_);
  return true;
}

bool PendingOutput::Commit() { return Finish() && Prepare() && Place(); }

void PendingOutput::DropName() {
  if (temporaryName_.empty()) return;
  if (names_ != nullptr) names_->Remove(temporaryName_.c_str());
  temporaryName_.clear();
}

bool CommitTogether(std::span<PendingOutput* const> outputs) {
  bool complete = true;
  for (PendingOutput* output : outputs) complete = output->Finish() && complete;
  if (!complete) return false;
  for (PendingOutput* output : outputs) complete = output->Prepare() && complete;
  if (!complete) return false;
  // Only the renames are left, and they fail only if the folder changes
  // under the run (a target turned into a directory, a permission taken).
  // They are a few system calls, during which the program may not end;
  // the folders are synced after.
  TemporaryNames* names = outputs.empty() ? nullptr : outputs.front()->names_;
  if (names != nullptr && !names->HoldEnding()) {
    for (PendingOutput* output : outputs) output->RecordSystemError(EINTR);
    return false;
  }
  bool placed = true;
  for (PendingOutput* output : outputs) placed = output->Rename() && placed;
  if (names != nullptr) names->ReleaseEnding();
  for (PendingOutput* output : outputs) {
    if (!output->failed()) SyncFolder(output->folder_);
  }
  return placed;
}

}  // namespace highlights
