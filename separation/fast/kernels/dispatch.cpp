// Which kernel table runs: the widest the CPU has, unless the build forces
// the scalar twins (HIGHLIGHTS_FORCE_SCALAR) or the caller names another.
#include <sched.h>

#include "separation/fast/kernels/kernels.h"
#include "separation/separation_pass.h"

namespace highlights::fast::kernels {

#if !defined(HIGHLIGHTS_FORCE_SCALAR)
// Without HIGHLIGHTS_FORCE_SCALAR the build must link a definition of each of these four tables;
// with it nothing here names them.
extern const KernelTable kSse2Kernels;
extern const KernelTable kAvx2Kernels;
extern const KernelTable kAvx512Kernels;
extern const KernelTable kAvx512VbmiKernels;
#endif

#if !defined(HIGHLIGHTS_FORCE_SCALAR)
namespace {

// The AVX-512 parts every 8-lane build uses.
bool HasAvx512() {
  // All four must be present: a CPU with avx512f but not avx512bw gets null for both 8-lane
  // tables.
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}

}  // namespace
#endif

// Asks the CPU on each call and returns the address of a static table, which the caller must not
// free.
const KernelTable* KernelsFor(InstructionSet set) {
  switch (set) {
    case InstructionSet::kScalar:
      return &kScalarKernels;
#if !defined(HIGHLIGHTS_FORCE_SCALAR)
    case InstructionSet::kSse2:
      return __builtin_cpu_supports("sse2") ? &kSse2Kernels : nullptr;
    case InstructionSet::kAvx2:
      return __builtin_cpu_supports("avx2") ? &kAvx2Kernels : nullptr;
    case InstructionSet::kAvx512:
      return HasAvx512() ? &kAvx512Kernels : nullptr;
    case InstructionSet::kAvx512Vbmi:
      // The conditional binds last, so both checks guard the address: vbmi alone is not enough.
      return HasAvx512() && __builtin_cpu_supports("avx512vbmi") ? &kAvx512VbmiKernels : nullptr;
#else
    // In a forced scalar build the vector sets land here and count as unsupported.
    default:
      return nullptr;
#endif
  }
  return nullptr;
}

}  // namespace highlights::fast::kernels

namespace highlights {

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

// Goes from narrowest to widest, so the last entry is the widest usable set. The list is never
// empty, since kScalar always has a table.
std::vector<InstructionSet> SupportedInstructionSets() {
  std::vector<InstructionSet> sets;
  for (InstructionSet set : {InstructionSet::kScalar, InstructionSet::kSse2, InstructionSet::kAvx2,
                             InstructionSet::kAvx512, InstructionSet::kAvx512Vbmi}) {
    if (fast::kernels::KernelsFor(set) != nullptr) sets.push_back(set);
  }
  return sets;
}

// Counts the CPUs the calling thread may run on, not those of the machine: pinned to 4 of 16, it
// gives 4. A failed query gives 1.
int DefaultThreadCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  const int count = CPU_COUNT(&cpus);
  return count < 1 ? 1 : count;
}

}  // namespace highlights
