#include "app/thread_count.h"

#include <sched.h>

#include <cerrno>
#include <thread>

namespace highlights::app {
namespace {

// The number of CPUs in the calling thread's affinity mask, or 0 when it
// cannot be read. The mask is read into ever larger sets: the kernel refuses
// a set smaller than its own (EINVAL) on machines with very many CPUs.
int CpusInAffinityMask() {
  for (int setCpus = 1024; setCpus <= (1 << 20); setCpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(setCpus);
    if (set == nullptr) return 0;
    const size_t setBytes = CPU_ALLOC_SIZE(setCpus);
    CPU_ZERO_S(setBytes, set);
    const int read = sched_getaffinity(0, setBytes, set);
    const int count = read == 0 ? CPU_COUNT_S(setBytes, set) : 0;
    const int error = errno;
    CPU_FREE(set);
    if (read == 0) return count;
    if (error != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

int DefaultThreadCount() {
  if (const int cpus = CpusInAffinityMask(); cpus > 0) return cpus;
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? static_cast<int>(machine) : 1;
}

}  // namespace highlights::app
