#include "common/machine.h"

#include <sched.h>

#include <cerrno>
#include <cstddef>
#include <thread>

namespace highlights {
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

#if !defined(HIGHLIGHTS_FORCE_SCALAR)
// The AVX-512 parts every 8-lane kernel is compiled with.
bool HasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}
#endif

}  // namespace

const char* InstructionSetName(InstructionSet set) {
  switch (set) {
    case InstructionSet::kScalar:
      return "scalar";
    case InstructionSet::kSse2:
      return "sse2";
    case InstructionSet::kAvx2:
      return "avx2";
    case InstructionSet::kAvx512:
      return "avx512";
    case InstructionSet::kAvx512Vbmi:
      return "avx512vbmi";
  }
  return "unknown";
}

bool InstructionSetRuns(InstructionSet set) {
#if defined(HIGHLIGHTS_FORCE_SCALAR)
  return set == InstructionSet::kScalar;
#else
  switch (set) {
    case InstructionSet::kScalar:
      return true;
    case InstructionSet::kSse2:
      return __builtin_cpu_supports("sse2");
    case InstructionSet::kAvx2:
      return __builtin_cpu_supports("avx2");
    case InstructionSet::kAvx512:
      return HasAvx512();
    case InstructionSet::kAvx512Vbmi:
      return HasAvx512() && __builtin_cpu_supports("avx512vbmi");
  }
  return false;
#endif
}

std::vector<InstructionSet> SupportedInstructionSets() {
  std::vector<InstructionSet> sets;
  for (InstructionSet set : {InstructionSet::kScalar, InstructionSet::kSse2, InstructionSet::kAvx2,
                             InstructionSet::kAvx512, InstructionSet::kAvx512Vbmi}) {
    if (InstructionSetRuns(set)) sets.push_back(set);
  }
  return sets;
}

int DefaultThreadCount() {
  if (const int cpus = CpusInAffinityMask(); cpus > 0) return cpus;
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? static_cast<int>(machine) : 1;
}

}  // namespace highlights
