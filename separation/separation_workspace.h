// SeparationWorkspace: what a run keeps from one picture for the next, and
// the thread that prepares it while the next picture is read.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "highlights/separation.h"

namespace highlights {
class DibImage;
class GentlePass;
class SeparationPass;

// What a run keeps for the next picture: the pass with its prepared,
// mapped planes and the specular bitmap, both reused as they are when the
// next picture has the same size (so that it maps no new memory), and
// replaced, the old ones released first, when it has another size (so a
// much smaller picture does not keep a large one's memory). Also the input
// bitmap of the last run, which the next read may decode into. One
// workspace serves one run at a time: a batch keeps one per file in work.
class SeparationWorkspace {
 public:
  SeparationWorkspace();
  ~SeparationWorkspace();
  SeparationWorkspace(const SeparationWorkspace&) = delete;
  SeparationWorkspace& operator=(const SeparationWorkspace&) = delete;

  // About the memory it holds: what a batch counts against its budget
  // while the workspace waits for its next picture.
  uint64_t HeldBytes() const;
  // Releases everything it holds.
  void Clear();
  // The input bitmap the last run left, for the next read to decode into
  // (null when there is none); the workspace no longer holds it.
  std::unique_ptr<DibImage> TakeSpareBitmap();

  // For the run: the pass for `threads` threads, prepared for the size;
  // null when memory runs out.
  SeparationPass* PreparedPass(int threads, int32_t width, int32_t height);
  // The same for the gentle pass, kept apart from the ratio pass.
  GentlePass* PreparedGentlePass(int threads, int32_t width, int32_t height);
  // For the run: a cleared 8-bit grey bitmap of the size, or one of the
  // size that the last run left (the pass writes every pixel of it and
  // never its padding, which stays 0); null when memory runs out.
  DibImage* SpecularBitmap(int32_t width, int32_t height);
  // For the run: keeps `input` for the next read.
  void KeepSpareBitmap(std::unique_ptr<DibImage> input);

  // Before the picture is read, once its size is known from its header:
  // prepares the pass and the specular bitmap on a thread of its own, so
  // that their memory is mapped while the picture is read and decoded.
  // Whatever comes next waits for it; PreparedPass and SpecularBitmap then
  // find them ready when the picture has that size. Only a hint: without
  // the thread nothing is done ahead.
  void PrepareAhead(int threads, int32_t width, int32_t height, bool withPass);
  // The same for the picture of the file at `path` where it is a BMP file
  // whose bytes bound its size (see DibImageBMP::ReadPictureSize); the
  // other formats' headers may claim any size, and nothing is done ahead.
  void PrepareAheadOfReading(const char* path, int threads, Method method);

 private:
  void FinishPreparing() const;
  void Release();  // Clear, on the preparing thread too
  SeparationPass* PreparePass(int threads, int32_t width, int32_t height);
  DibImage* MakeSpecularBitmap(int32_t width, int32_t height);

  mutable std::thread preparing_;  // joined by whatever comes next
  std::unique_ptr<SeparationPass> pass_;
  int passThreads_ = -1;
  std::unique_ptr<GentlePass> gentle_;
  int gentleThreads_ = -1;
  int32_t gentleWidth_ = -1;
  int32_t gentleHeight_ = -1;
  int32_t passWidth_ = -1;
  int32_t passHeight_ = -1;
  std::unique_ptr<DibImage> specular_;
  std::unique_ptr<DibImage> spare_;
};

}  // namespace highlights
