// Loaded into an executable under test (LD_PRELOAD) to widen the moment
// between the renames that put its outputs in place: the first rename of
// the process is done, then the file named by PAUSING_RENAME_MARKER is
// created and the rename returns only after PAUSING_RENAME_MILLISECONDS
// (default 500). Every other rename goes straight through.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace {

std::atomic<bool> gPaused{false};

using RenameFunction = int (*)(const char*, const char*);

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static const auto real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
  const int result = real(from, to);
  const char* marker = std::getenv("PAUSING_RENAME_MARKER");
  if (result != 0 || marker == nullptr || gPaused.exchange(true)) return result;
  const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  const char* text = std::getenv("PAUSING_RENAME_MILLISECONDS");
  const long milliseconds = text != nullptr ? std::atol(text) : 500;
  timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
  // Slept out in full, also when a signal handler interrupts it.
  while (nanosleep(&pause, &pause) != 0) {
  }
  return result;
}
