// The machine the program runs on: which instruction sets its CPU has and
// how many threads a pass runs when nobody says. This is the one place
// that asks the CPU; every family of kernels picks its table from these
// answers, in its own dispatch.
#pragma once

#include <vector>

namespace highlights {

// The instruction sets the vector kernels are built for, narrowest first.
enum class InstructionSet { kScalar, kSse2, kAvx2, kAvx512, kAvx512Vbmi };

const char* InstructionSetName(InstructionSet set);

// Whether the kernels of `set` can run here: the build has vector kernels
// at all (HIGHLIGHTS_FORCE_SCALAR leaves only the scalar twins) and the CPU
// has every feature the set's kernels are compiled with (AVX-512: F, BW, DQ
// and VL; VBMI those and VBMI). The scalar code always runs.
bool InstructionSetRuns(InstructionSet set);

// The instruction sets that run here, the scalar code first; the last one
// is what the passes use unless told otherwise.
std::vector<InstructionSet> SupportedInstructionSets();

// The CPUs this process may run on, from its affinity mask (so that under
// `taskset -c 0` it is 1); the machine's count where the mask cannot be
// read; at least 1. The thread count of whatever is not told one.
int DefaultThreadCount();

}  // namespace highlights
