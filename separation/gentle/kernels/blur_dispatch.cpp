// Which blur kernels run: the tables this build has, chosen by the
// machine's answers (common/machine.h). The AVX-512 sets take the AVX2
// kernels: a row of a blur is short, and wider vectors gain nothing there.
#include "separation/gentle/kernels/blur_kernels.h"

namespace highlights::gentle {

extern const BlurKernels kScalarBlurKernels;
#if !defined(HIGHLIGHTS_FORCE_SCALAR)
extern const BlurKernels kSse2BlurKernels;
extern const BlurKernels kAvx2BlurKernels;
#endif

const BlurKernels* BlurKernelsFor(InstructionSet set) {
  if (!InstructionSetRuns(set)) return nullptr;
  switch (set) {
    case InstructionSet::kScalar:
      return &kScalarBlurKernels;
#if !defined(HIGHLIGHTS_FORCE_SCALAR)
    case InstructionSet::kSse2:
      return &kSse2BlurKernels;
    case InstructionSet::kAvx2:
    case InstructionSet::kAvx512:
    case InstructionSet::kAvx512Vbmi:
      return &kAvx2BlurKernels;
#endif
    default:
      return nullptr;
  }
}

const BlurKernels& WidestBlurKernels() {
  return *BlurKernelsFor(SupportedInstructionSets().back());
}

}  // namespace highlights::gentle
