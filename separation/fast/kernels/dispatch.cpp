// Which kernel table runs: the widest the CPU has (common/machine.h says
// which run here), unless the build forces the scalar twins
// (HIGHLIGHTS_FORCE_SCALAR) or the caller names another.
#include "common/machine.h"
#include "separation/fast/kernels/kernels.h"

namespace highlights::fast::kernels {

#if !defined(HIGHLIGHTS_FORCE_SCALAR)
extern const KernelTable kSse2Kernels;
extern const KernelTable kAvx2Kernels;
extern const KernelTable kAvx512Kernels;
extern const KernelTable kAvx512VbmiKernels;
#endif

const KernelTable* KernelsFor(InstructionSet set) {
  if (!InstructionSetRuns(set)) return nullptr;
  switch (set) {
    case InstructionSet::kScalar:
      return &kScalarKernels;
#if !defined(HIGHLIGHTS_FORCE_SCALAR)
    case InstructionSet::kSse2:
      return &kSse2Kernels;
    case InstructionSet::kAvx2:
      return &kAvx2Kernels;
    case InstructionSet::kAvx512:
      return &kAvx512Kernels;
    case InstructionSet::kAvx512Vbmi:
      return &kAvx512VbmiKernels;
#else
    default:
      return nullptr;
#endif
  }
  return nullptr;
}

}  // namespace highlights::fast::kernels
