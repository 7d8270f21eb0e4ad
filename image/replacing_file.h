// PendingOutput: writes a file so that nothing half-written is ever seen
// under its name and its old content survives any failure.
//
// The bytes go to a temporary file in the target's own folder (same file
// system, so the final rename is atomic): an unnamed one (O_TMPFILE) where
// the system offers it, which vanishes by itself if the process dies, else
// one under a fresh name beside the target. Any encoder can write into it,
// through the stream or the descriptor. `Commit` puts a complete temporary
// in the target's place; an output destroyed without a commit removes its
// temporary and leaves the target as it was.
//
// Several outputs that belong together (the two outputs of one picture) go
// through `CommitTogether`, which replaces their targets only when every one
// of them was written completely.
#pragma once

#include <cstdio>
#include <functional>
#include <span>
#include <string>

namespace highlights {

// Told of every name a temporary file has while it has one, so that the
// program can remove them when a signal ends it. The program's own
// implementation must keep the names where a signal handler can read them
// safely; the library keeps nothing.
class TemporaryNames {
 public:
  virtual ~TemporaryNames() = default;
  // Called before a file of that name is created. False refuses the name
  // (there is no room to record it), and the output fails.
  virtual bool Add(const char* path) = 0;
  // Called once the name is gone: renamed into place or removed.
  virtual void Remove(const char* path) = 0;
  // Called around the renames that put outputs which belong together in
  // place (CommitTogether): the program must not end between the two
  // calls, so that a signal that ends it lands before every rename or
  // after all of them. False from HoldEnding when the program is ending
  // already: nothing is put in place then.
  virtual bool HoldEnding() { return true; }
  virtual void ReleaseEnding() {}
};

// How the temporary is made: unnamed where the system allows it, else
// named; or named in any case (the fallback's own path, for its tests).
enum class TemporaryKind { kUnnamedWherePossible, kNamed };

class PendingOutput {
 public:
  // Creates the temporary for `targetPath`. A target that is a directory
  // fails at once (EISDIR). `names`, when given, must outlive the object.
  explicit PendingOutput(std::string targetPath, TemporaryNames* names = nullptr,
                         TemporaryKind kind = TemporaryKind::kUnnamedWherePossible);
  ~PendingOutput();

  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  const std::string& target() const { return target_; }
  // Where the encoder writes; null when no temporary could be created.
  // The output owns the stream: an encoder writes into it but never closes
  // it (an unnamed temporary is named through its open descriptor).
  std::FILE* stream() const { return stream_; }
  // The same file as a descriptor, for encoders that write through one
  // (and leave `stream` untouched then); -1 when there is none. Never
  // closed by the encoder either: libraries that close what they are given
  // get a dup() of it.
  int descriptor() const { return descriptor_; }

  // Records that the encoder failed: `errorNumber` is the system's error
  // (errno) when the failure came from a write, else 0 and `reason` is the
  // encoder's own text. The first failure is kept.
  void Fail(int errorNumber, const char* reason);

  bool failed() const { return errorNumber_ != 0 || !reason_.empty(); }
  // Why the output failed: the system's text ("No space left on device")
  // or the encoder's reason. Empty while nothing failed.
  std::string Reason() const;
  // The system's error number of the failure, 0 when it has none.
  int errorNumber() const { return errorNumber_; }

  // Flushes the written bytes to the disk. False, with the reason, when a
  // write, the flush or the sync fails.
  bool Finish();

  // Finishes the output and puts the temporary in the target's place; an existing target's
  // permission bits pass to the new file. False, with the reason, when that
  // fails; the target is then unchanged.
  bool Commit();

  // Commit in two steps, for CommitTogether: everything that can fail
  // (naming, permissions, closing), then the rename (and the folder's sync).
  bool Prepare();
  bool Place();

 private:
  friend bool CommitTogether(std::span<PendingOutput* const> outputs);
  bool Rename();
  void CreateTemporary(TemporaryKind kind);
  bool CreateUnnamed();
  bool CreateNamed();
  bool NameUnnamed();
  bool ClaimFreshName(const std::function<bool(const std::string& name)>& create);
  void RecordSystemError(int errorNumber);
  void DropName();

  std::string target_;
  std::string folder_;
  std::string temporaryName_;  // empty while the temporary has no name
  TemporaryNames* names_;
  std::FILE* stream_ = nullptr;
  int descriptor_ = -1;
  bool finished_ = false;
  int errorNumber_ = 0;
  std::string reason_;
};

// Finishes every output and, only when all are complete, commits each one.
// False when any failed; each failed output holds its reason. Outputs that
// were not committed keep their targets as they were. The renames happen
// while the outputs' TemporaryNames hold the program's end.
bool CommitTogether(std::span<PendingOutput* const> outputs);

}  // namespace highlights
